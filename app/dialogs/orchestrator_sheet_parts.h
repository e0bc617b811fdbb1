// A labelled switch row, shared by the orchestrator add and edit sheets.
#pragma once

#include <QtCore/QString>
#include <functional>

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
