// The "Set Alias" card of a chat column's overlay slot. Own mode (`showAliasOptions`): the user's
// own alias in the chat space, chosen from the aliases used elsewhere, typed, a generated
// suggestion or the user id itself. Member mode: the display alias the user gives another
// member, the member's own alias or a typed one. `ChatColumnOverlayAlias` hosts the card and
// applies the result: own mode waits for the stored alias before the slot closes, member mode
// closes at once while the display alias is stored.
//
// A typed alias is 1 to 128 UTF-16 units once trimmed; the field never holds more than 128 units
// and never keeps half of a surrogate pair.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bloc/channel_state_ui.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QHBoxLayout;

enum class AliasOption { dropdown, input, random, cuid };

class AliasSetupCard final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxUnits = 128;
  using OnSave = std::function<void(std::shared_ptr<SomebodyStateUI>)>;

  AliasSetupCard(std::string uuid, std::shared_ptr<SomebodyStateUI> member, OnSave onSave,
                 int maxWidth, bool showAliasOptions, QStringList existingAliases, bool cannotClose,
                 QWidget* parent = nullptr);
  ~AliasSetupCard() override;

  // The trimmed text counts 1 to 128 UTF-16 units.
  static bool aliasValid(const QString& text);
  // `text` without surrogates that lack their partner.
  static QString dropLoneSurrogates(const QString& text);

  QLineEdit* field() const { return field_; }
  AliasOption selectedOption() const { return selected_; }
  void setSelectedOption(AliasOption option);
  bool isEditing() const { return editing_; }
  const QString& suggestedAlias() const { return suggested_; }
  bool canSave() const;
  bool canExit() const;
  void submit();
  void cancel();
  // While the chosen alias is being stored: the card at half opacity, no control takes input.
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // As wide as allowed; as tall as the content within 80 % of the window's height.
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* tile(AliasOption option, QWidget* title);
  std::optional<QString> dropdownValue() const;
  QString currentName() const;
  void refresh();

  std::string uuid_;
  std::shared_ptr<SomebodyStateUI> member_;
  OnSave onSave_;
  bool own_;
  QStringList existing_;
  bool cannotClose_;
  bool editing_;
  AliasOption selected_;
  QString suggested_;
  std::optional<QString> selectedDropdown_;
  bool busy_ = false;

  QWidget* body_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* suggestedLabel_ = nullptr;
  QButtonGroup* group_ = nullptr;
  QAbstractButton* closeIcon_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* close_ = nullptr;
};

// The card in the chat column's slot, applying what it returns.
class ChatColumnOverlayAlias final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 400;

  // `somebody` none: the chat space's own member. `onClose` hides the slot; `onForget` drops the
  // column's stored alias arguments.
  ChatColumnOverlayAlias(std::shared_ptr<ChannelStateUI> channel, bool cannotClose,
                         std::function<void()> onForget, std::function<void()> onClose,
                         bool showAliasOptions, std::shared_ptr<SomebodyStateUI> somebody,
                         int windowWidth, QWidget* parent = nullptr);

  // The user's aliases across `channels` (alias2, else alias, of each `me` with an alias),
  // without repeats, in UTF-16 code-unit order.
  static QStringList collectExistingAliases(
      const std::vector<std::shared_ptr<ChannelStateUI>>& channels);

  AliasSetupCard* card() const { return card_; }
  QSize sizeHint() const override;

 private:
  QCoro::Task<void> save(std::shared_ptr<SomebodyStateUI> result);

  std::shared_ptr<ChannelStateUI> channel_;
  std::shared_ptr<SomebodyStateUI> member_;
  bool own_;
  std::function<void()> onForget_, onClose_;
  AliasSetupCard* card_ = nullptr;
};
