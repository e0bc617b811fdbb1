#include "core/relay/tls_log_sink.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include "core/utilz/qlog.h"

namespace {

void writeHere(LogLevel level, const std::string& line) { Qlog::log().log(level, line); }

}  // namespace

TlsLogSink::TlsLogSink() : write_(writeHere) {}

TlsLogSink::TlsLogSink(Write write) : write_(write ? std::move(write) : Write(writeHere)) {}

TlsLogSink TlsLogSink::forCurrentWorker() {
  QThread* thread = QThread::currentThread();
  if (!thread || !thread->eventDispatcher()) return TlsLogSink();
  // A receiver that lives on the worker's thread; deleted there once the last handshake that
  // might log is gone.
  std::shared_ptr<QObject> anchor(new QObject(), [](QObject* o) { o->deleteLater(); });
  return TlsLogSink([anchor](LogLevel level, const std::string& line) {
    QMetaObject::invokeMethod(
        anchor.get(), [level, line] { writeHere(level, line); }, Qt::QueuedConnection);
  });
}
