// Where the processing classes write their state-change lines. Each class takes a sink, so
// that tests can collect the lines; the worker gives one that writes through `Qlog` with the
// class's tag.
#pragma once

#include <QtCore/QString>
#include <functional>

using ProcLogSink = std::function<void(const QString& line)>;

// Writes `tag` followed by the line at info level through the worker's `Qlog` logger.
ProcLogSink qlogInfoSink(QString tag);
