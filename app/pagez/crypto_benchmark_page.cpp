/*
 * Lets the user choose what a cipher benchmark measures, runs it through a callback that by
 * default goes to the worker process, and shows, copies or exports the outcome. The choices live
 * in plain members; handlers change them and then call syncControls, which brings the buttons back
 * in step. runBenchmark turns the choices into JSON, awaits the answer and stores either a result
 * or an error, and renderOutput rebuilds the cards below the buttons from running_, error_ and
 * result_. Whoever changes one of those three has to call both syncControls and renderOutput. The
 * small widgets and helpers at the top only draw and lay out.
 */
#include "app/pagez/crypto_benchmark_page.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/bloc/app_state.h"
#include "app/pagez/diag_page_kit.h"
#include "app/widgetz/std_widgetz.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/toast.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"
#include "core/zaq/zaq_crypto_provider.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// A single-choice segment or a filter chip: checkable, painted in the theme's colours; a chip
// shows a tick while selected.
class BenchChoiceButton final : public QAbstractButton {
 public:
  enum class Shape { segment, chip };
  BenchChoiceButton(const QString& label, Shape shape) : shape_(shape) {
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    setFont(f);
  }
  // A chip reserves the 20 pixels for its tick even while unticked, so toggling it never shifts
  // its neighbours. A label 40 pixels wide asks for 68 as a segment and 88 as a chip.
  QSize sizeHint() const override {
    const int tick = shape_ == Shape::chip ? 20 : 0;
    return {QFontMetrics(font()).horizontalAdvance(text()) + 28 + tick, 34};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& s = ThemeFactory::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the 1-pixel border is drawn on whole pixels and is not cut off
    // at the widget's edge. At a height of 34 the rectangle is 33 high, which gives a segment the
    // end radius 16.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = shape_ == Shape::chip ? 8 : r.height() / 2;
    // Chosen segments are filled with the accent; chosen chips tinted and edged with it.
    const bool segment = shape_ == Shape::segment;
    QColor fill = !isChecked() ? QColor(Qt::transparent)
                  : segment    ? s.primary
                               : withOpacity(s.primary, 0.22);
    QColor ink = isChecked() && segment ? s.onPrimary : s.onSurface;
    QColor border = isChecked() ? s.primary : s.outline;
    if (!isEnabled()) {
      // Scales the fill's own alpha instead of setting 0.38 outright: a chosen chip goes from 0.22
      // to about 0.08, and an unchosen button stays fully transparent, where a flat 0.38 would
      // turn it into a grey block.
      fill = withOpacity(fill, fill.alphaF() * 0.38);
      ink = withOpacity(ink, 0.38);
      border = withOpacity(border, 0.38);
    }
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
    QRectF textRect = r;
    if (shape_ == Shape::chip && isChecked()) {
      p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const double y = r.center().y();
      p.drawPolyline(QPolygonF({QPointF(r.left() + 10, y), QPointF(r.left() + 14, y + 4),
                                QPointF(r.left() + 21, y - 4)}));
      // The label is centred in what remains right of the tick. With the 48 spare pixels from
      // sizeHint this leaves about 13 on each side of the text, so the tick, which ends at 21,
      // does not touch it.
      textRect.setLeft(r.left() + 20);
    }
    p.setPen(ink);
    p.setFont(font());
    p.drawText(textRect, Qt::AlignCenter, text());
  }

 private:
  Shape shape_;
};

// A bar 60 wide, filled to `share` (0..1).
class BenchScoreBar final : public QWidget {
 public:
  // The share is clamped here, so the painting below can rely on 0..1 and a score outside its
  // range cannot draw past the track.
  BenchScoreBar(double share, QColor fill, QColor track)
      : share_(std::clamp(share, 0.0, 1.0)), fill_(fill), track_(track) {
    setFixedSize(60, 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(track_);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setBrush(fill_);
    // Painted over the full track: a share of 0.5 covers 30 of the 60 pixels.
    p.drawRoundedRect(QRectF(0, 0, width() * share_, height()), 4, 4);
  }

 private:
  double share_;
  QColor fill_, track_;
};

// Wrapping is the default so that long text grows downwards in a narrow column; the score rows
// turn it off to stay one line high.
QLabel* benchText(const QString& text, const TextStyle& style, bool wrap = true) {
  QLabel* label = MyText::label(text, style);
  label->setWordWrap(wrap);
  return label;
}

QLabel* benchMutedLabel(const QString& text) {
  return benchText(text, TextStyle(ThemeFactory::current().scheme.onSurfaceVariant, 12));
}

// Rows of at most `perRow` buttons, `spacing` apart, so that the widest choices stay inside a
// 400-pixel column.
QWidget* benchWrapRow(const std::vector<QAbstractButton*>& buttons, size_t perRow, int spacing,
                      int rowSpacing) {
  auto* host = new QWidget;
  auto* rows = new QVBoxLayout(host);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(rowSpacing);
  QHBoxLayout* row = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Opens a new line at each multiple of `perRow`: five buttons with `perRow` 4 give a line of
    // four and a line of one.
    if (i % perRow == 0) {
      row = new QHBoxLayout;
      row->setSpacing(spacing);
      rows->addLayout(row);
    }
    row->addWidget(buttons[i]);
    // The stretch closes each line, full or not, and takes up the spare width; without it the
    // buttons would be spread across the host.
    if (i + 1 == buttons.size() || i % perRow == perRow - 1) row->addStretch(1);
  }
  return host;
}

QString benchProviderLabel(ZaqCryptoProvider provider) {
  return QString::fromStdString(zaqCryptoProviderDisplayName(provider));
}

// Installs a padded column on the card and hands it back through `column`, so that a caller gets
// the card to place and the layout to fill from one call. The card owns the layout.
QWidget* benchCardColumn(QWidget* card, QVBoxLayout** column) {
  *column = new QVBoxLayout(card);
  (*column)->setContentsMargins(16, 16, 16, 16);
  (*column)->setSpacing(8);
  return card;
}

// The guide's content: a bold heading, then its paragraphs.
QWidget* benchGuideSection(const QString& heading, const QStringList& paragraphs) {
  const ColorScheme& s = ThemeFactory::current().scheme;
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(4);
  QLabel* title = benchText(heading, TextStyle(s.onSurface, 15, 700));
  title->setObjectName(QStringLiteral("BenchmarkGuideHeading"));
  column->addWidget(title);
  for (const QString& paragraph : paragraphs) {
    QLabel* text = benchText(paragraph, TextStyle(s.onSurface, 13));
    text->setObjectName(QStringLiteral("BenchmarkGuideText"));
    column->addWidget(text);
  }
  return section;
}

}  // namespace

// Builds the whole page once. The controls made here stay for the page's life and are only updated
// later, while the cards under `output_` are thrown away and rebuilt at each change of state.
CryptoBenchmarkPage::CryptoBenchmarkPage(CryptoBenchmarkPageOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("CryptoBenchmarkPage"));
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& s = theme.scheme;
  // Defaults are filled in only where the options leave a callback empty, so the rest of the code
  // can call both without checking.
  if (!options_.runBenchmark) {
    // A coroutine lambda without captures: `config` comes by value and lives in the coroutine's
    // frame, so nothing it needs after the await depends on the lambda object. With no worker
    // process it answers nullopt, which runBenchmark shows as the "no results" error.
    options_.runBenchmark = [](vessa::Map config) -> QCoro::Task<std::optional<std::string>> {
      ProcMain* proc = AppState::instance().getProcInitSafe();
      if (!proc) co_return std::nullopt;
      co_return co_await proc->runBenchmark(std::move(config));
    };
  }
  if (!options_.nowMicros) {
    // The system source has millisecond precision, so with this default the last three digits of
    // the value are zero.
    options_.nowMicros = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
  }

  copyJson_ = diagBarButton(DiagIcon::copy, QStringLiteral("Copy JSON"), [this] { copyJson(); });
  export_ = diagBarButton(DiagIcon::share, QStringLiteral("Export JSON"), [this] { exportJson(); });
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(diagAppBar(this, QStringLiteral("ZAQ Benchmark"), {copyJson_, export_}));

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("BenchmarkContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);

  // 1. Configuration.
  QVBoxLayout* cfg = nullptr;
  config_ = benchCardColumn(
      diagCard(QStringLiteral("BenchmarkConfiguration"), s.surfaceContainerHigh, s.onSurface),
      &cfg);
  cfg->addWidget(benchText(QStringLiteral("Configuration"), TextStyle(s.onSurface, 16, 600)));
  // Equal stretch factors share the width evenly, whatever the length of the labels.
  auto segments = [](std::vector<QAbstractButton*> buttons) {
    auto* host = new QWidget;
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QAbstractButton* b : buttons) row->addWidget(b, 1);
    return host;
  };
  using Shape = BenchChoiceButton::Shape;
  // One button per choice, kept by its value in `store`; a tap hands the value to `onPick`.
  auto choices = [this](auto& store, const auto& items, Shape shape, auto onPick) {
    std::vector<QAbstractButton*> buttons;
    for (const auto& [value, label] : items) {
      auto* b = new BenchChoiceButton(label, shape);
      // Connected to `clicked`, which Qt emits for a user's tap but not for setChecked;
      // syncControls can therefore set the buttons without calling `onPick` again. The value is
      // copied into the handler because the loop's binding ends with the iteration.
      connect(b, &QAbstractButton::clicked, this, [onPick, v = value] { onPick(v); });
      store[value] = b;
      buttons.push_back(b);
    }
    return buttons;
  };
  // Pairs each number with its label for `choices`. The label maker is a plain function pointer,
  // so a lambda passed here, such as `plain`, must not capture anything.
  auto numbers = [](std::initializer_list<int> values, QString (*label)(int)) {
    std::vector<std::pair<int, QString>> items;
    for (int v : values) items.emplace_back(v, label(v));
    return items;
  };
  auto plain = [](int v) { return QString::number(v); };
  const std::pair<ProviderSelection, QString> providers[] = {
      {ProviderSelection::softwareOnly, QStringLiteral("Software")},
      {ProviderSelection::wolfsslOnly, QStringLiteral("wolfSSL")},
      {ProviderSelection::both, QStringLiteral("Both")}};
  cfg->addWidget(benchMutedLabel(QStringLiteral("Provider")));
  cfg->addWidget(segments(choices(providerButtons_, providers, Shape::segment,
                                  [this](ProviderSelection v) { setProvider(v); })));
  const std::pair<BenchmarkMode, QString> modes[] = {
      {BenchmarkMode::singleCipher, QStringLiteral("Ciphers")},
      {BenchmarkMode::router, QStringLiteral("Router")},
      {BenchmarkMode::full, QStringLiteral("Full")}};
  cfg->addWidget(benchMutedLabel(QStringLiteral("Mode")));
  cfg->addWidget(segments(
      choices(modeButtons_, modes, Shape::segment, [this](BenchmarkMode v) { setMode(v); })));
  cfg->addWidget(benchMutedLabel(QStringLiteral("Payload sizes")));
  cfg->addWidget(
      benchWrapRow(choices(payloadChips_, numbers({64, 1024, 16384, 65536}, &payloadLabel),
                           Shape::chip, [this](int v) { toggle(payloadSizes_, v); }),
                   4, 8, 4));
  cfg->addWidget(benchMutedLabel(QStringLiteral("Iterations")));
  cfg->addWidget(segments(
      choices(iterationButtons_, numbers({50, 100, 500}, plain), Shape::segment, [this](int v) {
        // Set directly, without a look at running_: syncControls disables these buttons for the
        // length of a run.
        iterations_ = v;
        syncControls();
      })));
  // Kept in a variable because the chips go into their own section further down, after the
  // tooltips have been set through comboChips_.
  const auto comboButtons = choices(comboChips_, numbers({5, 6, 7, 8, 9}, plain), Shape::chip,
                                    [this](int v) { toggle(combos_, v); });
  for (auto& [combo, b] : comboChips_)
    b->setToolTip(QString::fromStdString(ZaqBenchmarkConfig::describeCombo(combo)));
  // The heading and the chips share one widget so that syncControls can hide both together when
  // the mode is singleCipher.
  comboSection_ = new QWidget;
  auto* comboColumn = new QVBoxLayout(comboSection_);
  comboColumn->setContentsMargins(0, 0, 0, 0);
  comboColumn->setSpacing(8);
  comboColumn->addWidget(benchMutedLabel(QStringLiteral("ZAQ Combo profiles")));
  comboColumn->addWidget(benchWrapRow(comboButtons, 5, 8, 4));
  cfg->addWidget(comboSection_);
  column->addWidget(config_);

  // 2. Run and clear.
  KitButton::Look filled;
  filled.kind = KitButton::Kind::filled;
  filled.background = s.primary;
  filled.foreground = s.onPrimary;
  run_ = new KitButton(diagIcon(DiagIcon::play, s.onPrimary, 18), QStringLiteral("Run Benchmark"),
                       filled);
  // The click handler cannot await, so the run is started detached. runBenchmark already turns
  // ordinary failures into error_ for the user; what still leaves the coroutine is only logged
  // here.
  connect(run_, &QAbstractButton::clicked, this, [this] {
    startDetached(runBenchmark(), [](const std::string& error) {
      Qlog::log().error("[BENCH] benchmark run ended with: " + error);
    });
  });
  KitButton::Look outlined;
  outlined.kind = KitButton::Kind::outlined;
  outlined.foreground = s.primary;
  outlined.border = s.outline;
  clear_ = new KitButton(QIcon(), QStringLiteral("Clear"), outlined);
  connect(clear_, &QAbstractButton::clicked, this, [this] { clear(); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addWidget(run_);
  buttons->addWidget(clear_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // 3-5. Running, error, result.
  output_ = new QWidget;
  // A permanent holder for the changing cards: renderOutput empties and refills its layout without
  // touching the configuration or the buttons above it.
  output_->setObjectName(QStringLiteral("BenchmarkOutput"));
  outputColumn_ = new QVBoxLayout(output_);
  outputColumn_->setContentsMargins(0, 0, 0, 0);
  outputColumn_->setSpacing(16);
  column->addWidget(output_);
  column->addStretch(1);

  // The stretch gives the scroll area all the height below the app bar, so the bar stays in place
  // while the content scrolls.
  page->addWidget(StdWidgetz::plainScrollArea(content, QStringLiteral("BenchmarkScroll")), 1);

  // These two come last because they reach through the button maps, run_, clear_, the bar buttons
  // and outputColumn_, all of which are created above.
  syncControls();
  renderOutput();
}

// Closing the scope makes a run that is still waiting for its answer stop at its next
// guard.check() instead of writing to members of a destroyed page.
CryptoBenchmarkPage::~CryptoBenchmarkPage() { scope_.close(); }

Clock& CryptoBenchmarkPage::clock() const {
  return options_.clock ? *options_.clock : Clock::system();
}

// Sizes below 1024 are shown in bytes, the others in whole kilobytes by integer division: 64 gives
// "64B" and 16384 gives "16KB". A size that is no multiple of 1024 would be rounded down.
QString CryptoBenchmarkPage::payloadLabel(int bytes) {
  return bytes < 1024 ? QString::number(bytes) + QStringLiteral("B")
                      : QString::number(bytes / 1024) + QStringLiteral("KB");
}

// Translates the choices into the worker's configuration. The mode acts through two fields:
// singleCipher leaves `combos` empty, router sends the combos and sets skipSingleCiphers, and full
// sends the combos and keeps the single ciphers.
ZaqBenchmarkConfig CryptoBenchmarkPage::buildConfig() const {
  ZaqBenchmarkConfig config;
  switch (provider_) {
    case ProviderSelection::softwareOnly:
      config.providers = {ZaqCryptoProvider::cryptography};
      break;
    case ProviderSelection::wolfsslOnly:
      config.providers = {ZaqCryptoProvider::wolfssl};
      break;
    case ProviderSelection::both:
      break;  // every provider the worker has
  }
  // payloadSizes_ is an ordered set, so the sizes go out ascending and without duplicates, in
  // whatever order the chips were tapped.
  config.payloadSizes.assign(payloadSizes_.begin(), payloadSizes_.end());
  config.iterations = iterations_;
  if (mode_ != BenchmarkMode::singleCipher) config.combos.assign(combos_.begin(), combos_.end());
  config.referencePayloadSize = kReferencePayloadSize;
  config.skipSingleCiphers = mode_ == BenchmarkMode::router;
  return config;
}

// syncControls runs even when the value is refused or unchanged, because a checkable button has
// already flipped itself by the time `clicked` arrives. Tapping the chosen segment unchecks it,
// and the sync checks it again; setMode relies on the same.
void CryptoBenchmarkPage::setProvider(ProviderSelection p) {
  if (!running_) provider_ = p;
  syncControls();
}

void CryptoBenchmarkPage::setMode(BenchmarkMode m) {
  if (!running_) mode_ = m;
  syncControls();
}

// Adds a missing value and removes a present one. With only 1024 selected, a tap on that chip
// finds a set of size 1 and removes nothing, and the sync below restores the tick that the tap
// took away. buildConfig can thus count on a non-empty set.
void CryptoBenchmarkPage::toggle(std::set<int>& values, int value) {
  if (!running_) {
    if (!values.count(value)) {
      values.insert(value);
    } else if (values.size() > 1) {  // each set keeps at least one value
      values.erase(value);
    }
  }
  syncControls();
}

// The one place that writes the members' state into the controls, so the buttons are never the
// source of truth. It can be called at any time after construction and as often as needed.
void CryptoBenchmarkPage::syncControls() {
  for (auto& [value, b] : providerButtons_) b->setChecked(value == provider_);
  for (auto& [value, b] : modeButtons_) b->setChecked(value == mode_);
  for (auto& [value, b] : payloadChips_) b->setChecked(payloadSizes_.count(value) > 0);
  for (auto& [value, b] : iterationButtons_) b->setChecked(value == iterations_);
  for (auto& [value, b] : comboChips_) b->setChecked(combos_.count(value) > 0);
  comboSection_->setVisible(mode_ != BenchmarkMode::singleCipher);
  // These three maps are keyed by int and share a type, so one loop can walk them; the two keyed
  // by enums need loops of their own.
  for (auto* map : {&payloadChips_, &iterationButtons_, &comboChips_})
    for (auto& [value, b] : *map) b->setEnabled(!running_);
  for (auto& [value, b] : providerButtons_) b->setEnabled(!running_);
  for (auto& [value, b] : modeButtons_) b->setEnabled(!running_);
  run_->setEnabled(!running_);
  // Clear and the two bar buttons act on a result and stay hidden until there is one. As
  // runBenchmark drops the old result first, they also vanish for the length of a run.
  clear_->setVisible(result_.has_value());
  clear_->setEnabled(!running_);
  copyJson_->setVisible(result_.has_value());
  export_->setVisible(result_.has_value());
}

// One run from start to shown outcome. The part up to the await executes at once in the click, so
// running_ is set before another click can arrive, and a second call returns without effect.
QCoro::Task<void> CryptoBenchmarkPage::runBenchmark() {
  if (running_) co_return;
  auto guard = scope_.enter();
  running_ = true;
  // The previous outcome is dropped before the await, so the running card stands alone and stale
  // figures are not taken for the new ones.
  error_.reset();
  result_.reset();
  syncControls();
  renderOutput();
  // The outcome is gathered in locals and moved into the members only after guard.check() has
  // confirmed that the page is still open.
  std::optional<ZaqBenchmarkResult> result;
  std::optional<QString> error;
  try {
    // The configuration is turned into JSON before the coroutine suspends, so the worker gets the
    // choices as they were at the click.
    std::optional<std::string> answer = co_await options_.runBenchmark(buildConfig().toJson());
    guard.check();
    // A missing and an empty answer are treated alike and become an error text; anything thrown
    // while the answer is parsed ends in the std::exception handler below.
    if (!answer || answer->empty()) {
      error = kNoResultsText;
    } else {
      result = ZaqBenchmarkResult::fromJsonString(*answer);
    }
  } catch (const TaskScopeClosed&) {
    // Has to be caught ahead of the general handler and passed on untouched: a closed page is no
    // failed benchmark, and its members must not be written any more.
    throw;
  } catch (const std::exception& e) {
    guard.check();  // a page closed meanwhile shows nothing
    error = QString::fromStdString(e.what());
  }
  // Reached after success and failure alike, so the controls are enabled again in both cases. Only
  // one of `result` and `error` is set at this point.
  running_ = false;
  result_ = std::move(result);
  error_ = std::move(error);
  syncControls();
  renderOutput();
}

// Ignored during a run, since the run itself will replace both members when it ends.
void CryptoBenchmarkPage::clear() {
  if (running_) return;
  result_.reset();
  error_.reset();
  syncControls();
  renderOutput();
}

// Serialises the result, parses it again and writes it out with an indent of two. ordered_json
// keeps the keys in the order toJsonString wrote them, where the library's default type would sort
// them by name.
QString CryptoBenchmarkPage::prettyJson(const ZaqBenchmarkResult& result) {
  return QString::fromStdString(nlohmann::ordered_json::parse(result.toJsonString()).dump(2));
}

// Builds a file name from a time in microseconds since the epoch, shown in local time. The value
// is split into milliseconds for QDateTime and a remainder: 1234567 gives 1234 and 567.
QString CryptoBenchmarkPage::exportFileName(int64_t micros) {
  int64_t ms = micros / 1000;
  int64_t us = micros % 1000;
  // Division in C++ rounds towards zero, so a time before the epoch leaves a negative remainder.
  // For -1 the split is 0 and -1; borrowing one millisecond turns it into -1 and 999, which keeps
  // the fraction positive.
  if (us < 0) {
    us += 1000;
    --ms;
  }
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  // The fraction joins the milliseconds of the second with the remainder, padded to six digits: 5
  // ms and 7 µs give 5007, written as "005007". Without the padding, names would not sort by time.
  QString iso = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') +
                QStringLiteral("%1").arg(local.time().msec() * 1000 + us, 6, 10, QLatin1Char('0'));
  // Colons are not allowed in Windows file names, and the dot would look like the start of an
  // extension: 12:30:05.000123 becomes 12-30-05-000123.
  iso.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
  return QStringLiteral("zaq_benchmark_") + iso + QStringLiteral(".json");
}

void CryptoBenchmarkPage::snack(const QString& text) {
  Toast::show(this, text, kSnackLength, &clock());
}

// Without a result there is nothing to copy and the call does nothing. The clipboard gets the same
// text that exportJson writes to its file.
void CryptoBenchmarkPage::copyJson() {
  if (!result_) return;
  QGuiApplication::clipboard()->setText(prettyJson(*result_), QClipboard::Clipboard);
  snack(QStringLiteral("Results copied to clipboard as JSON"));
}

// Copies the worker's result as the readable text that the raw output box shows, not as JSON.
void CryptoBenchmarkPage::copyRawText() {
  if (!result_) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(result_->toDisplayString()),
                                        QClipboard::Clipboard);
  snack(QStringLiteral("Raw output copied to clipboard"));
}

// Writes the result to a new file and offers that file to the share sheet. Each step reports
// failure by throwing, so one handler turns all of them into a short notice and the page's state
// stays as it was.
void CryptoBenchmarkPage::exportJson() {
  if (!result_) return;
  try {
    const QString text = prettyJson(*result_);
    const QString dir = options_.tempDir.isEmpty() ? QDir::tempPath() : options_.tempDir;
    const QString path = QDir(dir).filePath(exportFileName(options_.nowMicros()));
    QFile file(path);
    // A new file only: never write through a name someone else placed in the shared folder.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      throw std::runtime_error(file.errorString().toStdString());
    // Encoded first because write() counts bytes: a text with characters outside ASCII has more
    // bytes than characters. The flush brings out errors that QFile's buffering would otherwise
    // hold back until close.
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
      throw std::runtime_error(file.errorString().toStdString());
    file.close();
    // Recorded as soon as the file is complete, so the path is known even when sharing fails
    // afterwards.
    lastExport_ = path;
    const auto sheet = PlatformServices::instance().shareSheet;
    if (!sheet) throw std::runtime_error("no share sheet");
    sheet->shareFiles({path}, QStringLiteral("ZAQ Benchmark Results"));
  } catch (const std::exception& e) {
    snack(QStringLiteral("Export failed: ") + QString::fromStdString(e.what()));
  }
}

// Builds the help card afresh in the current theme's colours and shows it as a modal over the
// page.
void CryptoBenchmarkPage::showGuide() {
  const ColorScheme& s = ThemeFactory::current().scheme;
  auto* card = diagCard(QStringLiteral("BenchmarkGuide"), s.surfaceContainerHigh, s.onSurface);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(12);
  QLabel* title =
      benchText(QStringLiteral("Benchmark Output Guide"), TextStyle(s.onSurface, 20, 500));
  title->setObjectName(QStringLiteral("BenchmarkGuideTitle"));
  column->addWidget(title);
  auto* content = new QWidget;
  auto* sections = new QVBoxLayout(content);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(8);
  sections->addWidget(benchGuideSection(
      QStringLiteral("Providers"),
      {QStringLiteral("[software] A pure software implementation. Cross-platform, no native "
                      "dependencies. Used as fallback and for comparison."),
       QStringLiteral("[wolfssl] The native wolfSSL library, reached through the foreign-function "
                      "bridge. Hardware-accelerated on supported platforms. Typically faster for "
                      "large payloads.")}));
  sections->addWidget(
      benchGuideSection(QStringLiteral("Single Cipher Benchmarks"),
                        {QStringLiteral("Each line shows one cipher at one payload size:"),
                         QStringLiteral("• µs/cycle — average time for one encrypt+decrypt round"),
                         QStringLiteral("• MB/s — throughput (higher is better)"),
                         QStringLiteral("• Payload × iterations — total work performed")}));
  sections->addWidget(benchGuideSection(
      QStringLiteral("Router Benchmarks"),
      {QStringLiteral("Full ZAQ combo chain benchmarks. Each combo applies multiple cipher layers "
                      "in sequence, measuring real-world end-to-end encryption performance.")}));
  sections->addWidget(benchGuideSection(
      QStringLiteral("Efficiency Scores"),
      {QStringLiteral("Normalized 0–100 scores per cipher. The fastest provider for each cipher "
                      "gets 100; others are scaled relative to it. Used by the ZAQ provider router "
                      "to pick the best provider at runtime.")}));
  sections->addWidget(benchGuideSection(
      QStringLiteral("Skipped Ciphers"),
      {QStringLiteral("Ciphers listed as skipped are not compiled into the current native build "
                      "(e.g. Ascon-128a). They will be available in future builds when the "
                      "feature flag is enabled.")}));
  sections->addStretch(1);
  // Only the sections scroll; the title above and the button below stay visible however small the
  // card gets.
  column->addWidget(StdWidgetz::plainScrollArea(content, QStringLiteral("BenchmarkGuideContent")), 1);
  KitButton::Look text;
  text.kind = KitButton::Kind::text;
  text.foreground = s.primary;
  auto* gotIt = new KitButton(QIcon(), QStringLiteral("Got it"), text);
  gotIt->setObjectName(QStringLiteral("BenchmarkGuideGotIt"));
  connect(gotIt, &QAbstractButton::clicked, gotIt, [gotIt] { ModalHost::close(gotIt, true); });
  column->addWidget(gotIt, 0, Qt::AlignRight);
  ModalOptions options;
  options.barrierLabel = QStringLiteral("Dismiss");
  // Leaves at least 24 pixels on each side and caps the card at 440 by 560. An overlay of 400 by
  // 700 gives a card of 352 by 560, centred.
  options.layout = [](QWidget* content, const QRect& overlay) {
    const int width = std::min(overlay.width() - 48, 440);
    const int height = std::min(overlay.height() - 48, 560);
    content->setGeometry(overlay.center().x() - width / 2, overlay.center().y() - height / 2, width,
                         height);
  };
  // The coroutine lambda takes everything as parameters, which are kept in its frame. Captures
  // would be lost, because the lambda object is a temporary that ends with this statement while
  // the modal is still open.
  startDetached(
      [](QWidget* page, QWidget* card, ModalOptions options) -> QCoro::Task<void> {
        co_await ModalHost::show(page, card, std::move(options));
      }(this, card, std::move(options)),
      nullptr);
}

// Rebuilds the output from scratch. The cards follow the state: the running card during a run,
// then either the error or the result, and nothing after clear() or before the first run.
void CryptoBenchmarkPage::renderOutput() {
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& s = theme.scheme;
  // takeAt hands over the layout item, which does not own its widget, so both have to be disposed
  // of. Hiding the widget at once keeps the old card from showing beside the new one until
  // deleteLater takes effect.
  while (QLayoutItem* item = outputColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (running_) {
    QVBoxLayout* col = nullptr;
    QWidget* card = benchCardColumn(
        diagCard(QStringLiteral("BenchmarkRunning"), s.surfaceContainerHigh, s.onSurface), &col);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(LoadingAnimations::stretchedDots(s.primary, 28, clock()));
    line->addWidget(benchText(QStringLiteral("Running benchmarks in a background worker..."),
                              TextStyle(s.onSurface, 14)),
                    1);
    col->addLayout(line);
    col->addWidget(benchMutedLabel(
        QStringLiteral("This may take a while depending on iterations and payload sizes.")));
    outputColumn_->addWidget(card);
  }
  if (error_) {
    QVBoxLayout* col = nullptr;
    QWidget* card = benchCardColumn(
        diagCard(QStringLiteral("BenchmarkErrorCard"), s.errorContainer, s.onErrorContainer), &col);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(diagIconLabel(DiagIcon::error, s.error, 24));
    head->addWidget(
        benchText(QStringLiteral("Benchmark failed"), TextStyle(s.onErrorContainer, 16, 600)), 1);
    col->addLayout(head);
    QLabel* text = benchText(*error_, TextStyle(s.onErrorContainer, 13));
    text->setObjectName(QStringLiteral("BenchmarkErrorText"));
    // Lets the user select the message and copy it, as the error card has no copy button.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(text);
    outputColumn_->addWidget(card);
  }
  if (result_) outputColumn_->addWidget(buildResultCards(*result_));
}

// Turns a result into a column of cards. The summary and the raw output are always there; the
// cards for skipped ciphers and scores appear only when there is something to list. `r` is read
// while building and not kept, and the raw copy button goes back to result_ when pressed.
QWidget* CryptoBenchmarkPage::buildResultCards(const ZaqBenchmarkResult& r) {
  const ColorScheme& s = ThemeFactory::current().scheme;
  auto* host = new QWidget;
  host->setObjectName(QStringLiteral("BenchmarkResult"));
  auto* cards = new QVBoxLayout(host);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(16);

  // Summary.
  {
    QVBoxLayout* col = nullptr;
    QWidget* card = benchCardColumn(
        diagCard(QStringLiteral("BenchmarkSummary"), s.primaryContainer, s.onPrimaryContainer),
        &col);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(diagIconLabel(DiagIcon::checkCircle, s.onPrimaryContainer, 24));
    head->addWidget(
        benchText(QStringLiteral("Benchmark complete"), TextStyle(s.onPrimaryContainer, 16, 600)),
        1);
    col->addLayout(head);
    // Collected in a list and joined, so that leaving out the skipped count when it is zero leaves
    // no stray separator.
    QStringList facts;
    facts << QStringLiteral("wolfSSL: ") + (r.wolfsslAvailable ? QStringLiteral("available")
                                                               : QStringLiteral("not available"));
    facts << QString::number(r.cipherBenchmarks.size()) + QStringLiteral(" cipher tests");
    if (!r.skippedCiphers.empty())
      facts << QString::number(r.skippedCiphers.size()) + QStringLiteral(" skipped");
    facts << QString::number(r.routerBenchmarks.size()) + QStringLiteral(" router tests");
    facts << QString::number(r.totalDurationMs) + QStringLiteral(" ms total");
    QLabel* line =
        benchText(facts.join(QStringLiteral("  •  ")), TextStyle(s.onPrimaryContainer, 13));
    line->setObjectName(QStringLiteral("BenchmarkSummaryFacts"));
    col->addWidget(line);
    cards->addWidget(card);
  }
  // Skipped ciphers.
  if (!r.skippedCiphers.empty()) {
    QVBoxLayout* col = nullptr;
    QWidget* card = benchCardColumn(
        diagCard(QStringLiteral("BenchmarkSkipped"), s.tertiaryContainer, s.onTertiaryContainer),
        &col);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(diagIconLabel(DiagIcon::info, s.onTertiaryContainer, 24));
    head->addWidget(benchText(QStringLiteral("Skipped Ciphers (feature not compiled)"),
                              TextStyle(s.onTertiaryContainer, 15, 600)),
                    1);
    col->addLayout(head);
    for (const ZaqSkippedCipher& skipped : r.skippedCiphers) {
      QLabel* line = benchText(QString::fromStdString(skipped.cipherName) + QStringLiteral(" (") +
                                   benchProviderLabel(skipped.provider) + QStringLiteral(") — ") +
                                   QString::fromStdString(skipped.reason),
                               TextStyle(s.onTertiaryContainer, 13));
      line->setObjectName(QStringLiteral("BenchmarkSkippedLine"));
      col->addWidget(line);
    }
    cards->addWidget(card);
  }
  // Scores.
  if (r.scores.size() > 1) {
    // Appears from two scores on: the scores are relative to each other, so a single one says
    // nothing.
    QVBoxLayout* col = nullptr;
    QWidget* card = benchCardColumn(
        diagCard(QStringLiteral("BenchmarkScores"), s.surfaceContainerHigh, s.onSurface), &col);
    col->addWidget(
        benchText(QStringLiteral("Computed Efficiency Scores"), TextStyle(s.onSurface, 15, 600)));
    col->addWidget(benchMutedLabel(QStringLiteral(
        "Normalized 0–100 at 1KB reference payload. Ready for ZaqProviderCatalog update.")));
    for (const ZaqEfficiencyScore& score : r.scores) {
      auto* line = new QHBoxLayout;
      line->setSpacing(8);
      QLabel* provider =
          benchText(benchProviderLabel(score.provider), TextStyle(s.onSurface, 12), false);
      // Each row is a layout of its own, so the columns line up only because the provider, the bar
      // and the value have fixed widths; the cipher name takes the rest.
      provider->setFixedWidth(90);
      line->addWidget(provider);
      line->addWidget(
          benchText(QString::fromStdString(score.cipherName), TextStyle(s.onSurface, 12), false),
          1);
      // Scores run from 0 to 100 and the bar wants 0..1: a score of 75 becomes 0.75 and fills 45
      // of the 60 pixels.
      auto* bar =
          new BenchScoreBar(score.efficiencyScore / 100.0, s.primary, s.surfaceContainerHighest);
      line->addWidget(bar);
      QLabel* value =
          benchText(QString::number(score.efficiencyScore), TextStyle(s.onSurface, 12, 700), false);
      value->setFixedWidth(30);
      value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      line->addWidget(value);
      col->addLayout(line);
    }
    cards->addWidget(card);
  }
  // Raw output.
  {
    QVBoxLayout* col = nullptr;
    QWidget* card = benchCardColumn(
        diagCard(QStringLiteral("BenchmarkRaw"), s.surfaceContainerHigh, s.onSurface), &col);
    auto* head = new QHBoxLayout;
    head->addWidget(benchText(QStringLiteral("Raw Output"), TextStyle(s.onSurface, 15, 600)), 1);
    QToolButton* guide = diagBarButton(
        DiagIcon::info, QStringLiteral("What do these results mean?"), [this] { showGuide(); });
    guide->setObjectName(QStringLiteral("BenchmarkGuideButton"));
    QToolButton* copy =
        diagBarButton(DiagIcon::copy, QStringLiteral("Copy raw text"), [this] { copyRawText(); });
    copy->setObjectName(QStringLiteral("BenchmarkCopyRaw"));
    for (QToolButton* b : {guide, copy}) {
      b->setIconSize(QSize(18, 18));
      head->addWidget(b);
    }
    col->addLayout(head);
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("BenchmarkRawText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Together with the fixed-width font this keeps text aligned by spaces in its columns; long
    // lines scroll sideways instead of breaking.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    text->setFont(mono);
    text->setPlainText(QString::fromStdString(r.toDisplayString()));
    // The box stays between 160 and 400 pixels high; longer output scrolls inside it, so it does
    // not stretch the page.
    text->setMaximumHeight(400);
    text->setMinimumHeight(160);
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none;"
                                       " border-radius: 8px; padding: 8px; }")
                            .arg(s.surface.name(), s.onSurface.name()));
    col->addWidget(text);
    cards->addWidget(card);
  }
  return host;
}

// Paints the background itself and asks for the theme at each paint, so a repaint after a theme
// change picks up the new colour.
void CryptoBenchmarkPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ThemeFactory::current().scaffoldBackground);
}
