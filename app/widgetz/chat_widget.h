// The chat column: one chat space read and written. Four layers over each other: the message
// list (a reversed DynamicListWidget, newest at the bottom), a floating header with three round
// buttons, a floating composer at the bottom, and the column's overlay slot.
//
// The page owns the ChatWidgetController (scroll position, loading flags) and answers
// `onLoadMore`; the column is the only writer of the position flags (top, middle, bottom, near
// the top), and asks for older messages once per pull of 15 px past its oldest row or when the
// up arrow is pressed at the top. The page sets the loading flags and the reading position.
// Deferred work (the 200 ms alias check, the end-of-frame load request, the overlay's closing run)
// checks that the column still lives. The overlay state and its operations are in
// chat_widget_overlay.cpp.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bloc/attachment_export_options.h"
#include "app/dialogs/attachment_export_result.h"
#include "app/notify/named_row_values.h"
#include "core/bloc/channel_state_ui.h"
#include "core/data/records/attachment_meta.h"

class AnimationController;
class AttachmentMeta;
class Clock;
class DynamicListWidget;
class DynamicMessagesNotify;
class OverlaySlotW;
class QAbstractButton;
class QMenu;
class QPlainTextEdit;
class TimerHandle;
struct ChatWidgetController;

// What a chat column's overlay slot shows, in index order.
enum class ChatOverlayType {
  none,
  channelDetails,
  moodSelector,
  editChannel,
  shareChannel,
  tagsSelector,
  channelMenu,
  deleteConfirm,
  aliasSelector,
  attachmentPicker,
  attachmentProgress,
  attachmentExport,
  reactionMenu,
  reactionDetails,
  attachmentBulkExport,
  relayPoolDetails,
  rotateRelay,
  messages,
};
const char* chatOverlayTypeName(ChatOverlayType type);

class ChatWidget final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kScrollPadding = 80;
  static constexpr int kFooterMargin = 20;
  static constexpr int kNearTopPixels = 10;
  static constexpr int kLoadPullPixels = 15;
  static constexpr std::chrono::milliseconds kAliasCheckDelay{200};
  static constexpr std::chrono::milliseconds kComposerSwitchLength{240};
  static constexpr int kAliasMaxLength = 128;
  static constexpr const char* kNoOwnMemberText =
      "Cannot send: your member record for this chat space is missing";

  ChatWidget(std::shared_ptr<ChannelStateUI> channel,
             std::shared_ptr<DynamicMessagesNotify> messagesNotify,
             std::shared_ptr<ChatWidgetController> controller, std::function<void()> onLoadMore,
             QWidget* parent = nullptr, Clock* clock = nullptr);
  ~ChatWidget() override;

  // The nearest enclosing column of `inside`, or none.
  static ChatWidget* of(QWidget* inside);
  // 1 to 3 emojis (blanks between them allowed) and nothing else.
  static bool isEmojiOnly(const QString& text);

  // The page's optional action after the chat space was deleted from this column (the chat
  // page goes back; the multi-column page gives none).
  void setLeaveAction(std::function<void()> action) { leaveAction_ = std::move(action); }
  // Another chat space for this column (composer and open overlay stay).
  void setChannel(std::shared_ptr<ChannelStateUI> channel);
  const std::shared_ptr<ChannelStateUI>& channel() const { return channel_; }
  ChatWidgetController& controller() const { return *controller_; }
  const NamedRowValues& itemOptions() const { return *itemOptions_; }
  DynamicListWidget* list() const { return list_; }

  // --- composer ---
  void sendMsgPressed();
  // Shows the composer's text field; with `focus`, gives it the keyboard.
  void expandComposer(bool focus = true);
  void collapseComposer();
  bool isComposerExpanded() const { return composerExpanded_; }
  QPlainTextEdit* textField() const { return textField_; }
  // The composer field's context menu: the field's own entries and "Select mood". The caller
  // owns it.
  QMenu* createComposerMenu();
  // The composer shown: "composer-collapsed", "composer-expanded" or "composer-read-only".
  QWidget* currentComposer() const { return shownComposer_; }
  // Flips "showDetails" for every row and rebuilds the rows.
  void toggleShowDetails();
  // The header's up arrow.
  void handleUpArrowPressed();
  QAbstractButton* upArrowButton() const { return upArrow_; }
  // Re-evaluates the header and the composers after a change of the controller's flags or of
  // the chat space (read-only) made from outside.
  void refresh();
  // A change arrived while the column was out of sight: it no longer counts as showing the
  // newest message (the down arrow shows) until the list is scrolled back to the bottom.
  void leaveBottom();

  // --- overlay slot (chat_widget_overlay.cpp) ---
  ChatOverlayType overlayType() const { return overlay_.type; }
  OverlaySlotW* overlaySlot() const { return slot_; }
  void showOverlay(ChatOverlayType type, std::optional<QPoint> menuPosition = std::nullopt,
                   bool somebodyFirst = false);
  void switchOverlay(ChatOverlayType type, bool somebodyFirst = false, bool somebodyExpanded = true,
                     bool detailsExpanded = false);
  void hideOverlay();
  void showAliasSetupOverlay(std::shared_ptr<ChannelStateUI> channel, bool cannotClose = false,
                             bool showAliasOptions = true,
                             std::shared_ptr<SomebodyStateUI> somebody = nullptr);
  void showReactionOverlay(std::shared_ptr<ChannelStateUI> channel, QPoint globalPosition,
                           MsgDataUIPtr message);
  void showReactionDetailsOverlay(const std::string& emoji, const std::vector<std::string>& names);
  void showAttachmentProgressOverlay(const MsgDataAttachments& attachments,
                                     const std::optional<std::string>& progressKey,
                                     const MsgDataUIPtr& message);
  // Answers when the export popup closes: its choice, or `cancel` when the slot closes any other
  // way or the column goes.
  QCoro::Task<AttachmentExportResult> showAttachmentExportOverlay(const AttachmentMeta& meta);
  // --- attachments (chat_widget_attachments.cpp) ---
  // The bulk export sheet for the message's attachments ("No attachments" when it has none).
  QCoro::Task<void> openBulkExportSheetForMsg(MsgDataUIPtr message,
                                              std::shared_ptr<ChannelStateUI> channel);
  // Temporary copies of the complete attachments among `items`, in order; none skips one. A
  // column that goes away meanwhile deletes the copies made and gives none.
  QCoro::Task<std::optional<std::vector<std::pair<AttachmentMeta, QString>>>> exportToTempFiles(
      std::shared_ptr<ChannelStateUI> channel, std::vector<AttachmentMeta> items);
  // The bulk sheet's choice (an AttachmentBulkExportAction index) for the chosen attachments.
  QCoro::Task<void> runBulkExport(int action, std::vector<AttachmentMeta> items);
  static void scheduleTempCleanup(const QString& path);
  static void deleteTempFile(const QString& path);
  // The settings sheet's tags button (multi-column layout only) and the way back.
  void onEditChannelOpenTags(std::map<std::string, std::string> formValues);
  void onTagsSelectorReturnToEdit();
  bool canDismissActiveOverlayByBarrier() const;
  // The delete confirmation's `onDeleted`: the slot closes, then the page's leave action.
  void onChannelDeleted();
  // Where the channel menu goes in the column for a tap at `local` (empty before layout).
  QRect menuGeometry() const;
  int menuItemCount() const;

  // The slot's state (what the contents are built from).
  struct OverlayState {
    ChatOverlayType type = ChatOverlayType::none;
    std::optional<QPoint> menuPosition;
    bool somebodyFirst = false, somebodyExpanded = true, detailsExpanded = false;
    bool cannotClose = false, showAliasOptions = true;
    std::shared_ptr<ChannelStateUI> aliasChannel;
    std::shared_ptr<SomebodyStateUI> aliasSomebody;
    bool pickerHasSelection = false;
    std::optional<MsgDataAttachments> progressAttachments;
    std::optional<std::string> progressKey;
    MsgDataUIPtr progressMessage;
    std::shared_ptr<AttachmentMeta> exportMeta;
    struct ExportWait;
    std::shared_ptr<ExportWait> exportCompleter;
    std::optional<QPoint> reactionPosition;
    MsgDataUIPtr reactionMessage;
    std::shared_ptr<ChannelStateUI> reactionChannel;
    bool reactionExpanded = false;
    std::optional<std::string> reactionDetailsEmoji;
    std::optional<std::vector<std::string>> reactionDetailsNames;
    std::shared_ptr<ChannelStateUI> bulkExportChannel;
    std::optional<std::vector<std::shared_ptr<AttachmentMeta>>> bulkExportItems;
    bool bulkExportBusy = false;
    std::optional<std::map<std::string, std::string>> pendingEditValues;
    bool returnToEditAfterTags = false;
  };
  const OverlayState& overlayState() const { return overlay_; }
  // The attachment picker's `onSend`: the slot closes, the send goes on without the column.
  void handleSendAttachments(std::vector<std::string> paths, std::vector<std::string> names,
                             std::optional<std::string> text, AttachmentExportOptions options,
                             std::optional<std::string> preparedPackageId);
  // The hosted views' reports.
  void setPickerHasSelection(bool on);
  void completeExport(AttachmentExportResult result);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void buildHeader();
  void buildComposers();
  void layoutFloating();
  void handleScrollStateChange();
  void scheduleAliasCheck();
  void runAliasCheck();
  void onTextFieldFocused();
  void onTextFieldUnfocused();
  void updateComposer(bool animate);
  void updateHeader();
  void updateAttachButtons();
  QRect footerRect() const;

  // chat_widget_overlay.cpp
  void makeOverlaySlot();
  QWidget* buildOverlayContent(int kind);
  QWidget* buildAliasCard();
  QWidget* buildReactionPopup();
  QWidget* buildReactionDetails();
  QWidget* buildAttachmentProgressSheet();
  QWidget* buildAttachmentExportPopup();
  QWidget* buildAttachmentBulkExportSheet();
  QWidget* buildMenu();
  QWidget* buildAttachmentPicker();  // chat_widget_picker.cpp
  QCoro::Task<void> toggleStar();
  void resetOverlayState();

  Clock& clock_;
  std::shared_ptr<ChannelStateUI> channel_;
  std::shared_ptr<DynamicMessagesNotify> messagesNotify_;
  std::shared_ptr<ChatWidgetController> controller_;
  std::function<void()> onLoadMore_;
  std::function<void()> leaveAction_;
  std::shared_ptr<NamedRowValues> itemOptions_;
  uint64_t scrollListenerId_ = 0;
  bool pulledPastTop_ = false;

  DynamicListWidget* list_ = nullptr;
  QWidget* header_ = nullptr;
  QAbstractButton* detailsButton_ = nullptr;
  QAbstractButton* upArrow_ = nullptr;
  QWidget* upArrowLoading_ = nullptr;
  QAbstractButton* moreButton_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* collapsed_ = nullptr;
  QWidget* expanded_ = nullptr;
  QWidget* readOnly_ = nullptr;
  QWidget* shownComposer_ = nullptr;
  QPlainTextEdit* textField_ = nullptr;
  QAbstractButton* sendButton_ = nullptr;
  std::vector<QAbstractButton*> attachButtons_;
  AnimationController* composerMotion_ = nullptr;
  bool composerExpanded_ = false;
  std::unique_ptr<TimerHandle> aliasCheck_;
  std::unique_ptr<TimerHandle> moreLongPress_;

  OverlaySlotW* slot_ = nullptr;
  OverlayState overlay_;
};
