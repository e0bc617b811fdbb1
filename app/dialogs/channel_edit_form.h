// The reusable form of a chat space's own settings: the name (administrators only, unless the
// host shows it read-only), the alias and, when the chat space allows notifications, the
// notification alias, each a validated text input read and written by position; and the two
// switches' values. The host validates it and reads its values.
//
// The inputs are built again whenever the colour scheme changes; what the user typed stays,
// input by input. Closing the form releases every input it made.
#pragma once

#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/input/input_form_manager.h"
#include "app/theme/theme.h"

class ChannelStateUI;
class FormSwitch;
class QLabel;
class QVBoxLayout;

struct ChannelEditFormConfig {
  bool isAdmin = false;
  bool showRelayPool = false;
  bool showTags = true;
  bool nameReadOnly = false;  // show the name as a header even to an administrator
  bool showShare = true;

  // The "Chat Space Settings" sheet's form.
  static ChannelEditFormConfig editSheet(const ChannelStateUI& channel);
  // The invite confirmation page's form.
  static ChannelEditFormConfig inviteConfirmation();
};

class ChannelEditForm final : public QWidget {
  Q_OBJECT

 public:
  ChannelEditForm(std::shared_ptr<ChannelStateUI> channel, ChannelEditFormConfig config,
                  QVariantMap initialValues = {}, QWidget* parent = nullptr);
  ~ChannelEditForm() override;

  // The name is an input exactly when the user administers the chat space and the host does
  // not ask for it read-only.
  bool hasNameInput() const { return config_.isAdmin && !config_.nameReadOnly; }
  bool hasNotificationAliasInput() const;
  int aliasIndex() const { return hasNameInput() ? 1 : 0; }

  // "channelName" (with a name input), "alias", "notificationAlias" (with that input),
  // "pushNotificationsEnabled", "othersCanShare", "tags" (the chat space's tags text).
  QVariantMap getFormValues() const;
  // Validates every input, each showing its own error; true when all passed.
  bool validate();

  // The tags card's edit button calls this instead of opening the tags sheet itself.
  void setOnOpenTags(std::function<void()> onOpenTags) { onOpenTags_ = std::move(onOpenTags); }
  // The tags card's edit button: `onOpenTags`, else the tags sheet over every chat space, whose
  // answer goes into the chat space's UI model (stored when the settings are saved).
  void openTagsDialog();

  FormSwitch* pushSwitch() const { return pushSwitch_; }
  FormSwitch* shareSwitch() const { return shareSwitch_; }
  bool hasShareSwitch() const { return shareSwitch_ != nullptr; }
  QWidget* tagsCard() const { return tagsCard_; }

  bool pushNotificationsEnabled = false;
  bool othersCanShare = false;

  InputFormManager& formManager() { return formManager_; }
  // The inputs' labels in position order.
  QStringList inputLabels() const;
  // Builds the inputs again when the colour scheme is not the one they were built with (a
  // palette change queues this).
  void refreshForTheme();
  int buildCount() const { return buildCount_; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void setupFormInputs();
  void populateFormData();
  void rebuildTagsChips();

  std::shared_ptr<ChannelStateUI> channel_;
  ChannelEditFormConfig config_;
  QVariantMap initialValues_;
  InputFormManager formManager_;
  std::optional<ColorScheme> builtFor_;
  QVBoxLayout* inputsColumn_;
  QLabel* nameHeader_ = nullptr;
  std::function<void()> onOpenTags_;
  FormSwitch* pushSwitch_ = nullptr;
  FormSwitch* shareSwitch_ = nullptr;
  QWidget* tagsCard_ = nullptr;
  QWidget* tagsChips_ = nullptr;
  int buildCount_ = 0;
  bool refreshQueued_ = false;
};
