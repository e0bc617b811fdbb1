// One relay of the UI model as a card: its name and connection icon, a short status line,
// address, alias, chat-space count, last connection, TLS mode, notification support, relay user
// id and, for a relay that an orchestrator provisioned, that orchestrator and the reservation or
// expiry. A long press (held 500 ms), a right click or the menu button opens the relay menu.
//
// The card holds no state of its own beyond the vertical tile's expanded flag; it is made anew
// whenever its list is refreshed. The automatic layout is decided on the card's own width at
// every layout pass: horizontal from 400 px, vertical below. Menu calls go to the worker
// without waiting; the card shows their outcome only through later refreshes of the model.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/theme/theme.h"
#include "app/widgetz/styled_popup_menu.h"
#include "core/async/clock.h"
#include "vessa/value.h"

class QLabel;
class RelayData;
class RelayStateUI;
class TimerHandle;
struct Theme;

// The line icons of the relay administration views, drawn on the kit's 24-unit grid.
enum class RelayIcon {
  antenna,
  hourglass,
  errorOutline,
  checkMark,
  person,
  cloud,
  remote,
  clock,
  verifiedShield,
  lock,
  noEncryption,
  bell,
  bellOff,
  account,
  server,
  brokenLink,
  block,
  checkCircle,
  pencil,
  bin,
  moreVert,
  trendingUp,
  star,
  location,
  hub,
  router,
  download,
  cloudDownload,
  globe,
  eye,
  plusCircle,
  sensor,
  radio,
  filterList,
  layers,
  split,
  backupCloud,
  shield,
  rotation,
  queue,
  timerOff,
  info,
  add,
  close,
};
QPixmap relayIconPixmap(RelayIcon icon, QColor color, int size);
QIcon relayIcon(RelayIcon icon, QColor color, int size = 24);

// A label of one line that cuts its plain text with an ellipsis.
class RelayElidedLabel : public QWidget {
 public:
  explicit RelayElidedLabel(QString text, QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setColor(QColor color);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString text_;
  QColor color_;
};

// The small text style of the relay views (12 px) in `color`.
TextStyle relaySmallStyle(const QWidget* page, QColor color, int weight = 400);
// A stored date-time as Qt's (UTC or local, as the value says).
QDateTime relayQDateTime(const vessa::DateTime& value);
// Whole hours + "h" under one day, else whole days + "d " + the hours left + "h".
QString fmtDuration(std::chrono::milliseconds span);

enum class RelayCardSize { small, medium, large };
enum class RelayCardLayout { horizontal, vertical, automatic };

struct RelayCardSizeConfig {
  int iconSize;
  int padding;
  int fontSize;
  int spacing;
};
RelayCardSizeConfig relayCardSizeConfig(RelayCardSize size);

// One line of a card's columns (an invalid text colour: the style's own).
struct RelayCardLine {
  RelayIcon icon;
  QColor iconColor;
  QString text;
  QColor textColor;
};

class RelayCard2W final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHorizontalFrom = 400;
  static constexpr std::chrono::milliseconds kLongPress{500};
  static constexpr int kMoveSlop = 10;
  static inline const QColor kReservedOrange = QColor(0xFF, 0x98, 0x00);

  using DeleteAction = std::function<void(const std::shared_ptr<RelayStateUI>&)>;

  RelayCard2W(std::shared_ptr<RelayStateUI> relayStateUI, DeleteAction onDeleteRelay,
              RelayCardSize size, RelayCardLayout layout = RelayCardLayout::automatic,
              Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~RelayCard2W() override;

  // The vertical tile's flag kept by the list that shows the card (a rebuilt card keeps it):
  // the card starts with `expanded` and hands a tap on its title row to `onToggle`.
  void setExpansion(bool expanded, std::function<void(bool expanded)> onToggle);
  bool isExpanded() const { return expanded_; }
  bool isHorizontal() const { return horizontal_; }

  // The parts, from the relay as it is now.
  static std::pair<RelayIcon, QColor> connectionIcon(const RelayStateUI& relay, const Theme& theme);
  // None: nothing on that line.
  static std::optional<RelayCardLine> statusLine(const RelayStateUI& relay, const Theme& theme);
  static QString lastConnectionText(const RelayStateUI& relay, const Clock& clock);
  static RelayCardLine tlsLine(const RelayData& relay, const Theme& theme);
  // The orchestrator's name from the model, else "orch #<dbid>"; none without orchestrator data.
  static std::optional<QString> orchestratorText(const RelayData& relay);
  static QString expiryText(const RelayData& relay, const Clock& clock);
  // The chat spaces the relay carries: those attached to it, and those whose relay pool (in the
  // connection model) lists it, each counted once.
  static int channelCountOf(const RelayStateUI& relay);
  // What the user is told when "Connect" did not connect the relay.
  static QString connectFailedText(const RelayStateUI& relay);
  // Every line of the text and the stats columns, in order (an empty status line left out).
  std::vector<RelayCardLine> textColumnLines() const;
  std::vector<RelayCardLine> statsColumnLines() const;

  std::vector<StyledMenuItem> menuItems();
  // Opens the relay menu with its corner at `globalPos`.
  void openMenu(QPoint globalPos);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  bool horizontalAt(int width) const;
  QWidget* buildHorizontal();
  QWidget* buildVertical();
  QWidget* buildColumn(const std::vector<RelayCardLine>& lines);
  QWidget* menuButton();
  void fillTitleRow(QWidget* row, int iconSize, TextStyle style);
  void applyLayout(int width);
  void toggleExpanded();

  std::shared_ptr<RelayStateUI> relay_;
  DeleteAction onDeleteRelay_;
  RelayCardSizeConfig config_;
  RelayCardLayout layout_;
  Clock& clock_;
  QString addressText_;
  QString userId_;
  int channelCount_ = 0;
 public:
  int channelCount() const { return channelCount_; }

 private:
  QWidget* horizontalView_ = nullptr;
  QWidget* verticalView_ = nullptr;
  QWidget* verticalBody_ = nullptr;
  bool horizontal_ = false;
  bool expanded_ = false;
  std::function<void(bool)> onToggle_;
  std::unique_ptr<TimerHandle> longPress_;
  QPoint pressGlobal_;
  bool tileTapPending_ = false;
};
