/*
 * Shows a sheet's image export choices and carries each change back to the sheet and into the
 * saved settings. The card builds its rows once; after that refresh() copies options_ into them
 * and decides which rows are visible. A user's choice goes out through a callback and leaves
 * options_ alone, so the owner has to answer with setValues() or a new card. The free functions
 * serve that owner: one loads the starting values, one saves them, and one makes callbacks that
 * update the owner's state, rebuild it and then save.
 */
#include "app/widgetz/image_export_options_card_w.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"

namespace {

// refresh() uses a mode's integer value as its combo box index, so this order has to match the
// numeric values of the enum, counted from 0.
constexpr MediaImageExportMode kIeoModes[] = {MediaImageExportMode::compatibleJpgOnly,
                                              MediaImageExportMode::hybridOriginalPlusJpg,
                                              MediaImageExportMode::originalOnly};
// The same rule as for the modes: fit1280 stands at index 2 here, so its integer value has to be
// 2, or refresh() would select another row.
constexpr MediaImageResizeOption kIeoResizes[] = {
    MediaImageResizeOption::original, MediaImageResizeOption::fit2048,
    MediaImageResizeOption::fit1280, MediaImageResizeOption::fit1024,
    MediaImageResizeOption::fit720};

// The plain format keeps Qt from guessing rich text, so a text with angle brackets is shown as
// written.
QLabel* ieoPlain(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// The header of the collapsible form: a tap opens or closes the body.
class IeoHeader final : public QWidget {
 public:
  // `onTap` is called without a check, so it must not be empty.
  IeoHeader(std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Acts on release and only inside the header, so a press can still be called off by dragging
  // away before letting go.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

const QString ImageExportOptionsCardW::kHeicStripWarning = QStringLiteral(
    "Stripping metadata from HEIC/HEIF requires converting to JPEG. Your HEIC files will be sent "
    "as JPEG.");

// A value outside the enum, such as one cast from a bad integer, falls through the switch and
// gives an empty label.
QString mediaImageExportModeLabel(MediaImageExportMode mode) {
  switch (mode) {
    case MediaImageExportMode::compatibleJpgOnly:
      return QStringLiteral("Compatible: JPG only");
    case MediaImageExportMode::hybridOriginalPlusJpg:
      return QStringLiteral("Hybrid: Original + JPG");
    case MediaImageExportMode::originalOnly:
      return QStringLiteral("Original only");
  }
  return {};
}

QString mediaImageResizeOptionLabel(MediaImageResizeOption option) {
  switch (option) {
    case MediaImageResizeOption::original:
      return QStringLiteral("Original size");
    case MediaImageResizeOption::fit2048:
      return QStringLiteral("Large (max 2048px)");
    case MediaImageResizeOption::fit1280:
      return QStringLiteral("Medium (max 1280px)");
    case MediaImageResizeOption::fit1024:
      return QStringLiteral("Small (max 1024px)");
    case MediaImageResizeOption::fit720:
      return QStringLiteral("Tiny (max 720px)");
  }
  return {};
}

// With the HEIC mode shown, the mode label alone is the summary and the other two choices are left
// out. Otherwise only the choices that change something are joined: strip with fit1280 gives
// "Strip metadata · Medium (max 1280px)", and neither gives "No changes".
QString ImageExportOptionsCardW::summary(MediaImageExportMode mode, bool strip,
                                         MediaImageResizeOption resize, bool showHeicExportMode) {
  if (showHeicExportMode) return mediaImageExportModeLabel(mode);
  QStringList parts;
  if (strip) parts << QStringLiteral("Strip metadata");
  if (resize != MediaImageResizeOption::original) parts << mediaImageResizeOptionLabel(resize);
  return parts.isEmpty() ? QStringLiteral("No changes") : parts.join(QStringLiteral(" \u00B7 "));
}

// Every row is created whatever the options say, since setValues() can later show the mode row or
// the warning without building anything. Only the header depends on the options, because
// setValues() doesn't touch `collapsible`.
ImageExportOptionsCardW::ImageExportOptionsCardW(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("image-export-options"));
  // A QWidget subclass doesn't paint a style sheet background by itself; this attribute makes it
  // do so. The sheet below selects by object name, so the border and background stay on the card
  // and aren't repeated on its children.
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#image-export-options { background: %1; border: 1px solid %2; "
                               "border-radius: 12px; }")
                    .arg(withOpacity(cs.primary, 0.05).name(QColor::HexArgb),
                         withOpacity(cs.outlineVariant, 0.6).name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);

  QFont titleFont = font();
  titleFont.setWeight(QFont::DemiBold);
  // header_, subtitle_ and chevron_ stay null in the other branch, so code that uses them has to
  // test `collapsible` first, as refresh() does.
  if (options_.collapsible) {
    header_ = new IeoHeader([this] { setExpanded(!expanded_); }, this);
    header_->setObjectName(QStringLiteral("image-export-options-header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = ieoPlain(QStringLiteral("Image Export Options"), header_);
    title->setFont(titleFont);
    texts->addWidget(title);
    subtitle_ = ieoPlain(QString(), header_);
    subtitle_->setObjectName(QStringLiteral("image-export-options-summary"));
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(cs.onSurfaceVariant.name()));
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    chevron_ = ieoPlain(QString(), header_);
    row->addWidget(chevron_);
    column->addWidget(header_);
  } else {
    auto* title = ieoPlain(QStringLiteral("Image Export Options"), this);
    title->setFont(titleFont);
    column->addWidget(title);
  }

  // Everything below the title sits in one widget, so folding the card is a single visibility
  // change.
  body_ = new QWidget(this);
  auto* items = new QVBoxLayout(body_);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(6);
  // The label and its combo box share a row widget so that they are hidden together.
  modeRow_ = new QWidget(body_);
  auto* modeColumn = new QVBoxLayout(modeRow_);
  modeColumn->setContentsMargins(0, 0, 0, 0);
  modeColumn->addWidget(ieoPlain(QStringLiteral("Heic/Heif Export Mode"), modeRow_));
  mode_ = new QComboBox(modeRow_);
  mode_->setObjectName(QStringLiteral("heic-export-mode"));
  // The enum value travels as the item's data; the handler below reads the choice from there and
  // not from the index.
  for (auto m : kIeoModes) mode_->addItem(mediaImageExportModeLabel(m), static_cast<int>(m));
  modeColumn->addWidget(mode_);
  items->addWidget(modeRow_);
  items->addWidget(ieoPlain(QStringLiteral("Resize before send/export"), body_));
  resize_ = new QComboBox(body_);
  resize_->setObjectName(QStringLiteral("resize-option"));
  for (auto r : kIeoResizes) resize_->addItem(mediaImageResizeOptionLabel(r), static_cast<int>(r));
  items->addWidget(resize_);
  strip_ = new QCheckBox(QStringLiteral("Strip metadata"), body_);
  strip_->setObjectName(QStringLiteral("strip-metadata"));
  strip_->setTristate(false);
  items->addWidget(strip_);
  warning_ = new QWidget(body_);
  warning_->setObjectName(QStringLiteral("heic-strip-warning"));
  auto* warnRow = new QHBoxLayout(warning_);
  warnRow->setContentsMargins(0, 0, 0, 0);
  auto* info = new QLabel(warning_);
  // Drawn on the icon kit's 24-unit grid and scaled to 16 pixels: a circle, the stem of an "i" and
  // its dot. The round pen cap is what turns the single point into a visible dot.
  info->setPixmap(kitIconPixmap(cs.error, 16, [](QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    p.drawPoint(QPointF(12, 7.5));
  }));
  warnRow->addWidget(info, 0, Qt::AlignTop);
  auto* warnText = ieoPlain(kHeicStripWarning, warning_);
  warnText->setWordWrap(true);
  warnText->setStyleSheet(QStringLiteral("color: %1;").arg(cs.error.name()));
  warnRow->addWidget(warnText, 1);
  items->addWidget(warning_);
  column->addWidget(body_);

  // Each callback is called through a copy: the sheet it rebuilds may replace this card.
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    // The activated signal comes from a user's choice and not from setCurrentIndex(), so values
    // set by refresh() don't come back as changes. It also fires when the current entry is picked
    // again.
    const auto changed = options_.onImageExportModeChanged;
    if (index < 0 || !changed) return;  // an empty choice
    changed(static_cast<MediaImageExportMode>(mode_->itemData(index).toInt()));
  });
  connect(resize_, &QComboBox::activated, this, [this](int index) {
    const auto changed = options_.onImageResizeOptionChanged;
    if (index < 0 || !changed) return;
    changed(static_cast<MediaImageResizeOption>(resize_->itemData(index).toInt()));
  });
  // clicked, unlike toggled, isn't sent by setChecked(), so only the user's own change reaches the
  // callback.
  connect(strip_, &QCheckBox::clicked, this, [this] {
    const auto changed = options_.onStripMetadataChanged;
    // An undetermined state counts as set.
    if (changed) changed(strip_->checkState() != Qt::Unchecked);
  });
  // Brings the new rows in line with the options; a collapsible card starts folded, as expanded_
  // is false.
  refresh();
}

// Calls none of the callbacks, so an owner can use it from its own rebuild without starting
// another round of changes.
void ImageExportOptionsCardW::setValues(MediaImageExportMode mode, bool strip,
                                        MediaImageResizeOption resize, bool showHeicExportMode) {
  options_.imageExportMode = mode;
  options_.stripMetadata = strip;
  options_.imageResizeOption = resize;
  options_.showHeicExportMode = showHeicExportMode;
  refresh();
}

// A card without a header shows its body permanently, so the call is ignored there and
// isExpanded() stays false.
void ImageExportOptionsCardW::setExpanded(bool on) {
  if (!options_.collapsible) return;
  expanded_ = on;
  refresh();
}

void ImageExportOptionsCardW::refresh() {
  {
    // The blockers live until the end of this inner scope: the controls take their values
    // silently, and signals work again before the visibility changes below.
    const QSignalBlocker b1(mode_), b2(resize_), b3(strip_);
    mode_->setCurrentIndex(static_cast<int>(options_.imageExportMode));
    resize_->setCurrentIndex(static_cast<int>(options_.imageResizeOption));
    strip_->setChecked(options_.stripMetadata);
  }
  modeRow_->setVisible(options_.showHeicExportMode);
  // Stripping needs a conversion to JPEG, which contradicts keeping only the original. The warning
  // therefore needs all three: the HEIC row shown, stripping on and `originalOnly` chosen.
  warning_->setVisible(options_.showHeicExportMode && options_.stripMetadata &&
                       options_.imageExportMode == MediaImageExportMode::originalOnly);
  if (options_.collapsible) {
    subtitle_->setText(summary(options_.imageExportMode, options_.stripMetadata,
                               options_.imageResizeOption, options_.showHeicExportMode));
    chevron_->setText(expanded_ ? QStringLiteral("\u25B4") : QStringLiteral("\u25BE"));
    body_->setVisible(expanded_);
  }
  // Shown or hidden rows change the size hint, so the surrounding layout is told to ask for it
  // again.
  updateGeometry();
}

// `channelMedia` is only read during the call and the result is a copy. With no source at all, the
// struct's defaults are returned: JPG only, original size, no stripping.
MediaExportSettings loadMediaExportSettings(const MediaSettingsData* channelMedia) {
  const auto& app = AppState::instance().settingsState.userSettings;
  const MediaSettingsData* source = channelMedia;
  if (!source && app) source = app->mediaSettings.get();
  MediaExportSettings out;
  if (!source) return out;
  out.imageExportMode = exportModeAt(source->imageExportMode);
  out.imageResizeOption = resizeOptionAt(source->imageResizeOption);
  out.stripMetadata = source->stripMetadata;
  return out;
}

// The settings in memory are changed before the first co_await, so a sheet opened while the store
// is still running already loads the new values.
QCoro::Task<void> persistMediaExportSettings(MediaImageExportMode mode,
                                             MediaImageResizeOption resize, bool strip) {
  AppState& app = AppState::instance();
  auto& settings = app.settingsState.userSettings;
  // Missing settings levels are created first, so the first choice made without loaded settings is
  // kept too.
  if (!settings) settings = UserSettingsData::blank();
  if (!settings->mediaSettings) settings->mediaSettings = std::make_shared<MediaSettingsData>();
  MediaSettingsData& media = *settings->mediaSettings;
  media.imageExportMode = static_cast<int64_t>(mode);
  media.stripMetadata = strip;
  media.imageResizeOption = static_cast<int64_t>(resize);
  ProcMain* proc = app.getProcInitSafe();
  // Without a worker the choice lives in memory only, and the task ends without an error.
  if (!proc) co_return;
  vessa::Map entry;
  // The whole media section is sent, so its other fields go along with the three changed ones.
  entry[vessa::Value("mediaSettings")] = vessa::Value(media.toMap());
  co_await proc->storeUserSettings(std::move(entry));
}

// All seven functions in `access` are called without a check and must be set. The callbacks share
// one copy of them, which lives as long as any callback does, even when rebuild() destroys the
// card that made the call.
MediaExportOptionCallbacks buildMediaExportOptionCallbacks(MediaExportOptionAccess access) {
  auto a = std::make_shared<MediaExportOptionAccess>(std::move(access));
  // Runs after rebuild() and reads all three values back, so the getters must still work once the
  // sheet has been rebuilt.
  const auto persist = [a] {
    startDetached(persistMediaExportSettings(a->mode(), a->resize(), a->strip()),
                  [](const std::string& error) {
                    Qlog::log().warning("[MEDIA-SETTINGS] storing failed: " + error);
                  });
  };
  MediaExportOptionCallbacks out;
  // The order matters: the setter comes first so that both the rebuilt sheet and the saved values
  // contain the new choice. The other two callbacks follow the same steps.
  out.onImageExportModeChanged = [a, persist](MediaImageExportMode v) {
    a->setMode(v);
    a->rebuild();
    persist();
  };
  out.onImageResizeOptionChanged = [a, persist](MediaImageResizeOption v) {
    a->setResize(v);
    a->rebuild();
    persist();
  };
  out.onStripMetadataChanged = [a, persist](bool v) {
    a->setStrip(v);
    a->rebuild();
    persist();
  };
  return out;
}
