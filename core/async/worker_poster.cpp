#include "core/async/worker_poster.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

WorkerPoster WorkerPoster::forCurrentThread() {
  WorkerPoster poster;
  // deleteLater from whichever thread drops the last copy still deletes on this thread.
  poster.anchor_.reset(new QObject(), [](QObject* o) { o->deleteLater(); });
  return poster;
}

void WorkerPoster::post(std::function<void()> fn) const {
  QMetaObject::invokeMethod(anchor_.get(), std::move(fn), Qt::QueuedConnection);
}
