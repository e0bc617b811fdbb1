/*
 * Sends TLS log lines either to the log of the thread that writes them or, through a poster taken
 * on the worker's thread, back to that worker.
 */
#include "core/relay/tls_log_sink.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QThread>

#include "core/async/worker_poster.h"
#include "core/utilz/qlog.h"

namespace {

void writeHere(LogLevel level, const std::string& line) { Qlog::log().log(level, line); }

}  // namespace

TlsLogSink::TlsLogSink() : write_(writeHere) {}

// Calling an empty std::function would throw, so it is replaced by the default writer.
TlsLogSink::TlsLogSink(Write write) : write_(write ? std::move(write) : Write(writeHere)) {}

TlsLogSink TlsLogSink::forCurrentWorker() {
  QThread* thread = QThread::currentThread();
  if (!thread || !thread->eventDispatcher()) return TlsLogSink();
  WorkerPoster poster = WorkerPoster::forCurrentThread();
  return TlsLogSink([poster](LogLevel level, const std::string& line) {
    // Captures copies, since `line` is only a reference and the post may run later.
    poster.post([level, line] { writeHere(level, line); });
  });
}
