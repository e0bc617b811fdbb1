/*
 * Edits a list of tags in memory and hands it back as one comma-joined text. The constructor fills
 * selectedTags_ from the chat space or the start text, gathers createdTags_ from the other chat
 * spaces, and builds the fixed widgets. toggleTag and addCustomTag change selectedTags_ and then
 * call rebuildSections, which draws the chips anew from that list, so the chips hold no state of
 * their own. save and cancel both leave through close, which chooses between the callback and the
 * route.
 */
#include "app/dialogs/channel_tags_selector_w.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/fitting_scroll_area.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/toast.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

constexpr std::chrono::milliseconds kTagsSnackLength{4000};

QLabel* ctsGrey(const QString& text, QWidget* parent, bool italic = false) {
  auto* label = formText(text, parent, 13, false, true);
  QFont f = label->font();
  f.setItalic(italic);
  label->setFont(f);
  return label;
}

// At most `limit` code points, cut only between them: a paste never leaves half a pair behind.
QString ctsClip(const QString& text, int limit) {
  int units = 0, points = 0;
  while (units < text.size() && points < limit) {
    const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                      text.at(units + 1).isLowSurrogate();
    units += pair ? 2 : 1;
    ++points;
  }
  QString out = text.left(units);
  // A lone half of a pair at the end (pasted on its own) goes too.
  if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  return out;
}

}  // namespace

// Built once on the first call; the reference stays valid afterwards. The same list fills the
// suggested chips and keeps these names out of createdTags_.
const std::vector<QString>& ChannelTagsSelectorW::suggestedTags() {
  static const std::vector<QString> tags{QStringLiteral("Starred"),      QStringLiteral("Friends"),
                                         QStringLiteral("Family"),       QStringLiteral("Work"),
                                         QStringLiteral("Ultra Secure"), QStringLiteral("School"),
                                         QStringLiteral("Important"),    QStringLiteral("Archive")};
  return tags;
}

std::vector<QString> ChannelTagsSelectorW::parseTags(const QString& text) {
  // A linear search in the result vector keeps the tags in the order they were written, which a
  // set would lose: "Work,Home,Work" gives Work, Home.
  std::vector<QString> out;
  for (const QString& tag : splitTagText(text))
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  return out;
}

ChannelTagsSelectorW::ChannelTagsSelectorW(std::shared_ptr<ChannelStateUI> channel,
                                           std::vector<std::shared_ptr<ChannelStateUI>> allChannels,
                                           std::optional<QString> initialTags,
                                           std::function<void()> onClose, Clock* clock,
                                           QWidget* parent)
    : QWidget(parent), channel_(std::move(channel)), onClose_(std::move(onClose)), clock_(clock) {
  setObjectName(QStringLiteral("ChannelTagsSelectorW"));
  QString start;
  // Reads channel_, since the parameter has been moved from. Tags that are present but empty still
  // win over initialTags, so a chat space with cleared tags starts with nothing selected.
  if (channel_ && channel_->tags)
    start = QString::fromStdString(*channel_->tags);
  else if (initialTags)
    start = *initialTags;
  selectedTags_ = parseTags(start);
  const auto& suggested = suggestedTags();
  for (const auto& other : allChannels) {
    if (!other || !other->tags || other->tags->empty()) continue;
    for (const QString& tag : parseTags(QString::fromStdString(*other->tags))) {
      if (std::find(suggested.begin(), suggested.end(), tag) != suggested.end()) continue;
      // Also skips the edited chat space's own tags when it is among allChannels. createdTags_ is
      // filled here and not recomputed later, so a tag left out now does not move to "Created
      // Tags" when it is removed from the selection.
      if (isSelected(tag)) continue;
      if (std::find(createdTags_.begin(), createdTags_.end(), tag) == createdTags_.end())
        createdTags_.push_back(tag);
    }
  }
  // By UTF-16 code units: capitals before small letters.
  std::sort(createdTags_.begin(), createdTags_.end(),
            [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });

  setMaximumWidth(400);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 16, 10, 12);
  column->setSpacing(12);
  auto* title = formText(QStringLiteral("Chat Space Tags"), this, 18, true, false);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);

  sections_ = new QWidget;
  sectionsColumn_ = new QVBoxLayout(sections_);
  sectionsColumn_->setContentsMargins(0, 0, 0, 0);
  sectionsColumn_->setSpacing(24);
  // The sheet grows with its chip sections and scrolls only beyond its limit.
  auto* scroll = new FittingScrollArea(sections_, this);
  makeScrollSeeThrough(scroll);
  column->addWidget(scroll, 1);

  // The custom tag row stays while the chip sections are rebuilt, so typing is never lost.
  customTagInput_ = new QLineEdit;
  customTagInput_->setObjectName(QStringLiteral("custom-tag-input"));
  customTagInput_->setPlaceholderText(QStringLiteral("Enter custom tag"));
  QFont inputFont = customTagInput_->font();
  inputFont.setPixelSize(16);
  customTagInput_->setFont(inputFont);
  // setText emits textChanged again and re-enters this handler. That ends because clipping can
  // only shorten the text, and an unchanged text is not set again.
  connect(customTagInput_, &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString clipped = ctsClip(text, kMaxTagLength);
    if (clipped != text) customTagInput_->setText(clipped);
  });
  connect(customTagInput_, &QLineEdit::returnPressed, this, [this] { addCustomTag(); });

  // Needs customTagInput_ and sectionsColumn_ to exist already, as both are used without a null
  // check.
  rebuildSections();

  column->addWidget(StdWidgetz::sheetActionButtons(
      this, false, [this] { cancel(); }, [this] { save(); },
      kitIcon(KitIcon::check, ThemeFactory::current().scheme.onPrimary), QStringLiteral("Save")));
}

ChannelTagsSelectorW::~ChannelTagsSelectorW() = default;

bool ChannelTagsSelectorW::isSelected(const QString& tag) const {
  return std::find(selectedTags_.begin(), selectedTags_.end(), tag) != selectedTags_.end();
}

// Runs once from the constructor and again after each change of selectedTags_. On the first run
// the input has no parent yet, so customRow is null and the row is built below; later runs find
// the row through the input's parent and move it over.
void ChannelTagsSelectorW::rebuildSections() {
  // The custom row is kept aside; every chip section is made anew.
  QWidget* customRow = customTagInput_->parentWidget();
  // The row is a child of the old "Custom Tag" box. Without detaching it first, deleting that box
  // would destroy the input and leave customTagInput_ dangling.
  if (customRow && customRow != sections_) customRow->setParent(nullptr);
  // takeAt removes the layout item but not its widget, so the widget is hidden at once and deleted
  // later from the event loop. The stretch at the end has no widget; deleting its item is enough.
  while (QLayoutItem* item = sectionsColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const auto section = [this](const QString& title) {
    auto* box = new QWidget(sections_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(formText(title, box, 15, true, false));
    sectionsColumn_->addWidget(box);
    return std::make_pair(box, v);
  };
  // `kind` becomes the holder's object name. With disableSelected, a tag that is already selected
  // shows as a disabled chip, so it can be removed under "Assigned Tags" but not here.
  const auto chips = [this](QWidget* box, QVBoxLayout* v, const std::vector<QString>& tags,
                            const QString& kind, bool disableSelected) {
    auto* holder = new QWidget(box);
    holder->setObjectName(kind);
    auto* flow = new TagFlowLayout(8, 8, holder);
    for (const QString& tag : tags) {
      const bool selected = isSelected(tag);
      auto* chip = new TagChip(tag, true, selected, holder);
      if (disableSelected && selected) chip->setEnabled(false);
      // The tag is captured by value because `tag` refers into a vector that the toggle may
      // change. With `this` as the context, a queued call is dropped if the sheet is destroyed
      // first.
      connect(chip, &QPushButton::clicked, this, [this, tag] {
        // Queued: the chip goes away with the rebuild.
        QMetaObject::invokeMethod(
            this, [this, tag] { toggleTag(tag); }, Qt::QueuedConnection);
      });
      flow->addWidget(chip);
    }
    v->addWidget(holder);
  };

  auto [assigned, assignedColumn] = section(QStringLiteral("Assigned Tags"));
  assignedColumn->addWidget(ctsGrey(QStringLiteral("Select tag to remove"), assigned, true));
  if (selectedTags_.empty()) {
    auto* none = ctsGrey(QStringLiteral("No tags added yet"), assigned);
    none->setObjectName(QStringLiteral("assigned-none"));
    assignedColumn->addWidget(none);
  } else {
    chips(assigned, assignedColumn, selectedTags_, QStringLiteral("assigned-tags"), false);
  }
  if (!createdTags_.empty()) {
    auto [created, createdColumn] = section(QStringLiteral("Created Tags"));
    chips(created, createdColumn, createdTags_, QStringLiteral("created-tags"), false);
  }
  auto [suggested, suggestedColumn] = section(QStringLiteral("Suggested Tags"));
  chips(suggested, suggestedColumn, suggestedTags(), QStringLiteral("suggested-tags"), true);

  auto [custom, customColumn] = section(QStringLiteral("Custom Tag"));
  if (!customRow || customRow == sections_) {
    customRow = new QWidget;
    auto* line = new QHBoxLayout(customRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(customTagInput_, 1);
    auto* plus = new QToolButton(customRow);
    plus->setObjectName(QStringLiteral("add-tag"));
    plus->setToolTip(QStringLiteral("Add tag"));
    plus->setIcon(kitIcon(KitIcon::add, ThemeFactory::current().scheme.primary));
    connect(plus, &QToolButton::clicked, this, [this] { addCustomTag(); });
    line->addWidget(plus);
  }
  // Changing the parent hides a widget, hence the explicit show() after the row is in its new box.
  customRow->setParent(custom);
  customColumn->addWidget(customRow);
  customRow->show();
  sectionsColumn_->addStretch(1);
}

// A tag that is put back goes to the end: from Work, Family, toggling Work twice gives Family,
// Work. That order is also the order in the saved text.
void ChannelTagsSelectorW::toggleTag(const QString& tag) {
  const auto at = std::find(selectedTags_.begin(), selectedTags_.end(), tag);
  if (at != selectedTags_.end())
    selectedTags_.erase(at);
  else
    selectedTags_.push_back(tag);
  rebuildSections();
}

// A rejected entry stays in the input so the user can correct it; the field is cleared just on
// success.
void ChannelTagsSelectorW::addCustomTag() {
  QString tag = customTagInput_->text().trimmed();
  if (tag.isEmpty()) {
    Qlog::log().warning("[ChannelTagsDialog] Custom tag is empty");
    return;
  }
  // UTF-16 units, as the limit is counted everywhere the tag text travels.
  if (tag.size() > kMaxTagLength) {
    Toast::show(this, QStringLiteral("Tag must be 32 characters or less"), kTagsSnackLength,
                clock_);
    return;
  }
  // The comma separates tags in the saved text, so it can't be part of one. "a,b" becomes the
  // single tag "ab", not two tags.
  tag.remove(QLatin1Char(','));
  if (tag.isEmpty()) {
    Toast::show(this, QStringLiteral("Tag cannot contain only commas"), kTagsSnackLength, clock_);
    return;
  }
  // Compared after the commas are gone, so "Wo,rk" is recognised as an existing "Work".
  if (isSelected(tag)) {
    Toast::show(this, QStringLiteral("Tag already added"), kTagsSnackLength, clock_);
    return;
  }
  selectedTags_.push_back(tag);
  customTagInput_->clear();
  rebuildSections();
}

// With nothing selected the joined text is empty, and the chat space then gets an empty string
// rather than no value. The log line carries a fingerprint in place of the tag text.
void ChannelTagsSelectorW::save() {
  QStringList parts;
  for (const QString& tag : selectedTags_) parts << tag;
  const QString joined = parts.join(QLatin1Char(','));
  Qlog::log().info("[ChannelTagsDialog] Saving tags: " + secretFingerprint(joined.toStdString()));
  // Must come before close: onClose takes no argument, so a caller that wants the new tags finds
  // them in the model.
  if (channel_) channel_->tags = joined.toStdString();
  close(joined);
}

void ChannelTagsSelectorW::cancel() { close(std::nullopt); }

void ChannelTagsSelectorW::close(std::optional<QString> result) {
  // Saved without a chat space, the text is the answer: it goes back through the route even
  // when a close callback is set.
  const bool answerByRoute = result && !channel_;
  if (onClose_ && !answerByRoute) {
    onClose_();
    return;
  }
  // An empty text after Save is still a value, so the receiver can tell "all tags removed" from
  // Cancel, which passes nullopt.
  closeSheetOrRoute(this, result ? std::optional<QVariant>(*result) : std::nullopt);
}
