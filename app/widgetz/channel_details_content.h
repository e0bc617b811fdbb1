// A chat space's details, read-only: its relay pool, identity and counters, cipher settings,
// open share invites, media settings and members, in collapsible sections.
//
// `ChannelDetailsContent` asks the background worker once, when it is made, for the chat
// space's unexpired invites and media settings (no time limit) and puts them into the UI model;
// a failure of any kind leaves the model as it was. Everything else is read from the model at
// every redraw. `ChannelDetailsPopupContent` frames it with a header (the stored name and a
// close button); `showChannelDetailsPopup` shows that card in a modal dialog.
//
// The view shows the chat space's uuid and its invite codes (the user may copy them); no log
// line does. Names, aliases and tags are shown as plain text.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QDate>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "vessa/value.h"

class ChannelStateUI;
class ChatWidget;
class MediaSettingsData;
class QVBoxLayout;
class ZAQData;

struct ChannelDetailsConfig {
  bool showTitle = false;
  bool showRelayPoolCard = false;
  bool detailsInitiallyExpanded = false;
  bool membersInitiallyExpanded = false;
  bool membersFirst = false;
};

struct ChannelDetailsContentState {
  bool detailsExpanded = false;
  bool membersExpanded = false;
  bool invitesExpanded = false;
  bool encryptionExpanded = false;
  bool mediaExpanded = false;
  bool showMemberUuids = false;
  bool isLoading = false;
};

class ChannelDetailsContent final : public QWidget {
  Q_OBJECT

 public:
  enum class Section { details, members, invites, encryption, media };
  using Row = std::pair<QString, QString>;

  ChannelDetailsContent(std::shared_ptr<ChannelStateUI> channel, ChannelDetailsConfig config,
                        QWidget* parent = nullptr);

  const ChannelDetailsContentState& state() const { return state_; }
  // A tap on the section's header.
  void toggle(Section section);
  void toggleMemberUuids();
  // The titles of the sections shown now, top to bottom (the pool card as "Relay Pool").
  QStringList sectionTitles() const;

  // "Today 9:07 AM", "Yesterday 12:05 AM", "12/31/2025 11:59 PM": the value's own calendar
  // fields against `today`.
  static QString dateTimeText(const vessa::DateTime& value, const QDate& today);
  // The rows of the open "Channel Details" section (a divider as an empty row).
  static std::vector<Row> detailRows(const ChannelStateUI& channel, bool showRelayPoolCard,
                                     const QDate& today);
  static std::vector<Row> encryptionRows(const ZAQData& zaq);
  static std::vector<Row> mediaRows(const MediaSettingsData& media);
  // Display names: the user first, then the others by name in lower case.
  static QStringList memberNames(const ChannelStateUI& channel);

 private:
  QCoro::Task<void> load();
  void redraw();
  QDate today() const;
  QWidget* sectionCard(Section section, const QString& title, QWidget* extraHeader, QWidget* body);
  QWidget* poolCard();
  QWidget* rowsBox(const std::vector<Row>& rows, bool highlighted = false);
  QWidget* invitesSection();
  QWidget* membersSection();
  QWidget* encryptionSection();

  std::shared_ptr<ChannelStateUI> channel_;
  ChannelDetailsConfig config_;
  ChannelDetailsContentState state_;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
};

// The framed card: a header bar with the stored name and a close button, the content below
// (pool card on, no title) in a scroll area.
class ChannelDetailsPopupContent final : public QFrame {
  Q_OBJECT

 public:
  ChannelDetailsPopupContent(std::shared_ptr<ChannelStateUI> channel, bool membersFirst,
                             bool membersInitiallyExpanded, bool detailsInitiallyExpanded,
                             std::function<void()> onClose, QWidget* parent = nullptr);

  ChannelDetailsContent* content() const { return content_; }
  QSize sizeHint() const override;

 private:
  ChannelDetailsContent* content_;
};

// The card in a modal dialog over the window of `context` (members and details open); ends when
// the dialog closes.
QCoro::Task<void> showChannelDetailsPopup(std::shared_ptr<ChannelStateUI> channel,
                                          QWidget* context);

// The chat column's overlay content: the card with the column's own three flags; closing hides
// the overlay.
QWidget* buildChatColumnChannelDetails(ChatWidget* column);
