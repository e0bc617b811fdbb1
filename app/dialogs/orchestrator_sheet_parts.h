// What the orchestrator add and edit sheets share: a labelled switch row and the report of an
// unexpected save failure.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <string>

class FormSwitch;
class QLabel;
class QWidget;

struct OrchSwitchRow {
  QWidget* row;
  FormSwitch* toggle;
  QLabel* label;
};
// A switch (on when `on`) and a word-wrapped plain label after it; `onToggle` gets the new state.
OrchSwitchRow orchSwitchRow(const QString& label, bool on, std::function<void(bool)> onToggle);

// Logs `logPrefix` + `error` at error level and shows the error alert `alertPrefix` + `error`
// (also when the sheet was closed meanwhile: the user still learns the outcome).
void orchSheetSaveError(const std::string& logPrefix, const QString& alertPrefix,
                        const std::string& error);
