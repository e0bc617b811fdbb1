// The chat profiles page: the six built-in profiles (made here, never asked for) and the user's
// own, which the background worker keeps. The user creates, copies, edits and deletes their own
// profiles; built-in ones can only be viewed through a copy. Editing happens in the profile form
// shown in a bottom overlay over the page.
//
// Shown as a page of its own (`ChatProfilesPage::push`, from the settings page) or embedded in the
// last column of the multi-column chat page, where its title bar has a "Close" action.
//
// The page keeps no profiles beyond its life. It reloads the user's list after every save and
// delete, whatever their answer; each load carries a number and only the newest load's answer is
// shown, so an older reply arriving late never puts back a stale list.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/navigator.h"
#include "core/data/records/chat_profile_data.h"

class ChatProfileEditorFormW;
class Clock;
class DesktopAwareAppBar;
class LevelLogger;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// One profile in the page's lists.
class ProfileCard final : public QFrame {
  Q_OBJECT

 public:
  ProfileCard(ChatProfileData profile, bool isBuiltIn, std::function<void()> onEdit,
              std::function<void()> onDelete, QWidget* parent = nullptr);

  const ChatProfileData& profile() const { return profile_; }
  QToolButton* editButton() const { return edit_; }
  // None without a delete action (built-in profiles).
  QToolButton* deleteButton() const { return delete_; }

 private:
  ChatProfileData profile_;
  QToolButton* edit_ = nullptr;
  QToolButton* delete_ = nullptr;
};

// The editor over the page: a scrim and, at the bottom, a sheet with the profile form and
// "Cancel" / "Save". Taps on the scrim or beside the sheet cancel.
class ChatProfileEditorOverlay final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMaxHeightShare = 0.88;

  ChatProfileEditorOverlay(ChatProfileData profile, bool isNew, std::function<void()> onCancel,
                           std::function<void(ChatProfileData)> onSave, Clock* clock = nullptr,
                           QWidget* parent = nullptr);

  // The form's edited profile, or the overlay's own when the form is gone; runs `onSave` with it.
  void save();
  void cancel();
  void setBusy(bool busy);

  ChatProfileEditorFormW* form() const { return form_; }
  QWidget* sheet() const { return sheet_; }
  QLabel* title() const { return title_; }
  QWidget* cancelButton() const { return cancel_; }
  QWidget* saveButton() const { return save_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void place();

  ChatProfileData profile_;
  std::function<void()> onCancel_;
  std::function<void(ChatProfileData)> onSave_;
  QPointer<ChatProfileEditorFormW> form_;
  QWidget* holder_ = nullptr;  // the sheet and, with a bottom inset, the strip under it
  QWidget* sheet_ = nullptr;
  QScrollArea* body_ = nullptr;  // scrolls the form
  QLabel* title_ = nullptr;
  QWidget* cancel_ = nullptr;
  QWidget* save_ = nullptr;
};

class ChatProfilesPage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static inline const QString kRouteName = QStringLiteral("/ChatProfilesPage");
  static constexpr int kFabMargin = 16;

  // What the page asks of the background worker; by default the worker client's three requests.
  struct Store {
    std::function<QCoro::Task<std::vector<ChatProfileData>>()> load;
    std::function<QCoro::Task<bool>(ChatProfileData)> save;
    std::function<QCoro::Task<bool>(std::string id)> remove;
  };
  static Store workerStore();

  struct EditorRequest {
    ChatProfileData profile;
    bool isNew = false;
  };

  ChatProfilesPage(bool isEmbedded = false, std::function<void()> onClose = {},
                   Clock* clock = nullptr, QWidget* parent = nullptr,
                   std::optional<Store> store = std::nullopt);
  ~ChatProfilesPage() override;

  // Pushes the page (not embedded) onto the navigator of `from`; the settings page's
  // "Manage Chat Profiles" without an embedding host.
  static void push(QWidget* from, Clock* clock = nullptr);

  // Starts the first load.
  void initState() override;
  void didChangeDependencies() override;
  void onFirstFrame() override;
  void dispose() override;

  QCoro::Task<void> loadProfiles();
  void openEditor(ChatProfileData profile, bool isNew = false);
  void openCopyEditor(const ChatProfileData& profile);
  // The name followed by " 2", appended again until no built-in or user profile has it.
  std::string nextCopyName(const std::string& name) const;
  QCoro::Task<void> saveFromOverlay(ChatProfileData edited);
  QCoro::Task<void> saveEditedProfile(ChatProfileData profile, bool isNew);
  void closeEditorOverlay();
  QCoro::Task<void> deleteProfile(ChatProfileData profile);

  const std::vector<ChatProfileData>& builtInProfiles() const { return builtInProfiles_; }
  const std::vector<ChatProfileData>& userProfiles() const { return userProfiles_; }
  const std::optional<EditorRequest>& editorRequest() const { return editorRequest_; }
  ChatProfileEditorOverlay* editorOverlay() const { return overlay_; }
  QList<ProfileCard*> cards() const;
  QToolButton* addButton() const { return fab_; }
  // The title bar's "Close" (embedded only).
  QToolButton* closeButton() const { return close_; }
  DesktopAwareAppBar* appBar() const { return appBar_; }

  // The page's logger (errors only unless replaced, as tests do).
  static LevelLogger& log();
  static void setLog(std::shared_ptr<LevelLogger> logger);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  Clock& clock() const;
  void startLoad();
  void rebuildList();
  void placeFab();

  bool isEmbedded_;
  std::function<void()> onClose_;
  Clock* clock_;
  Store store_;
  AlertCapableMixin alerts_;
  bool initialised_ = false;
  bool disposed_ = false;
  bool saving_ = false;
  int64_t loadSerial_ = 0;
  std::vector<ChatProfileData> builtInProfiles_;
  std::vector<ChatProfileData> userProfiles_;
  std::optional<EditorRequest> editorRequest_;
  DesktopAwareAppBar* appBar_ = nullptr;
  QToolButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QToolButton* fab_ = nullptr;
  QPointer<ChatProfileEditorOverlay> overlay_;
};
