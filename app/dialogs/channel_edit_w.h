// "Chat Space Settings": the settings form of one chat space in a sheet, with "Cancel" and
// "Save". Save validates, stores the settings and then the tags through the UI actions, shows
// "Channel updated successfully" and closes; a failure keeps the sheet open after the alerts.
// Closing calls `onClose` when set, else closes the sheet's modal or route.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "app/dialogs/channel_edit_form.h"

class ChannelStateUI;

class ChannelEditW final : public QWidget {
  Q_OBJECT

 public:
  ChannelEditW(std::shared_ptr<ChannelStateUI> channel, std::function<void()> onClose = nullptr,
               std::function<void(QVariantMap)> onOpenTags = nullptr,
               QVariantMap initialValues = {}, QWidget* parent = nullptr);

  ChannelEditForm* form() const { return form_; }
  bool isSaving() const { return isSaving_; }

  QCoro::Task<void> buttonPressedSave();
  void cancel();

 private:
  void setSaving(bool on);
  void close();

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void()> onClose_;
  QPointer<ChannelEditForm> form_;
  QWidget* actions_ = nullptr;
  bool isSaving_ = false;
};
