// kit_<theme>_<light|dark>: every view of the UI kit in one window, per theme and brightness.
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/input/input_form_manager.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/avatar_svg.h"
#include "app/widgetz/circle_badge.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "qex_loading_animations/loading_animations.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

using namespace std::chrono_literals;

// The animations of every kit scene run on this clock, so each photo shows them mid-cycle.
VirtualClock& kitSceneClock() {
  // Shared by all kit scenes and not reset between them: each scene's hook adds 660 ms to whatever
  // time earlier scenes in the process have left on it.
  static VirtualClock clock;
  return clock;
}

// Reads the text style from the current theme when called, so the scene's theme must have been
// applied before.
QLabel* caption(const QString& text, QWidget* parent) {
  return MyText::label(text, ThemeFactory::current().textTheme.titleMedium, parent);
}

// Paints a palette as a grid of 16 columns and 8 rows, filled row by row. The size is fixed at 16
// * 21 = 336 by 8 * 21 = 168 pixels, so there is room for 128 colours; a longer palette would run
// off the lower edge.
class PaletteGrid final : public QWidget {
 public:
  explicit PaletteGrid(const ThemeFactory::Palette& colors) : colors_(colors) {
    setFixedSize(16 * kCell, 8 * kCell);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (size_t i = 0; i < colors_.size(); ++i) {
      // Colour 37 goes to column 5, row 2. Its square starts at (5 * 21 + 1, 2 * 21 + 1) = (106,
      // 43) and is 19 pixels wide, which leaves a gap of 2 pixels between neighbours. fromRgba()
      // keeps the alpha value, which the plain QColor constructor would drop.
      const int col = static_cast<int>(i % 16), row = static_cast<int>(i / 16);
      p.fillRect(col * kCell + 1, row * kCell + 1, kCell - 2, kCell - 2,
                 QColor::fromRgba(colors_[i]));
    }
  }

 private:
  static constexpr int kCell = 21;
  ThemeFactory::Palette colors_;
};

// The sheet: a relay form whose inputs show their errors, a busy button and the action row.
QWidget* kitSheet(QWidget* page, InputFormManager& form) {
  // The styles come from the current theme, so this is called only after the scene has applied its
  // own. The form belongs to the caller and must live as long as the inputs it creates here.
  const Theme& t = ThemeFactory::current();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(6, 18, 6, 16);
  column->setSpacing(12);
  column->addWidget(MyText::label(QStringLiteral("Add relay"), MyText::display1(page)));
  auto* body =
      MyText::label(QStringLiteral("Connect a relay you run. Messages stay encrypted end to end."),
                    t.textTheme.bodyMedium);
  body->setWordWrap(true);
  column->addWidget(body);
  // The factories go in before widgets() is called, since the inputs are made from them. Their
  // order gives the indexes that setValue() uses: 0 for the address, 1 for the number and 2 for
  // the name.
  form.factories.push_back(InputTextFactory::ip());
  form.factories.push_back(InputTextFactory::number(5));
  form.factories.push_back(InputTextFactory::length(QStringLiteral("Relay name"), 3, 32));
  for (QWidget* w : form.widgets()) column->addWidget(w);
  // The values are chosen to be refused: the first is no IP address, and the last has one
  // character where 3 to 32 are asked for. validateAll() comes after them so that the errors
  // describe these values.
  form.setValue(0, QStringLiteral("relay example"));
  form.setValue(1, QStringLiteral("70000"));
  form.setValue(2, QStringLiteral("x"));
  form.validateAll();
  // The button in its busy state. Its dots run on the scene clock, so they stand at a known point
  // of their cycle in the photo.
  column->addWidget(StdWidgetz::sheetSecondaryButton(
      page, {}, QStringLiteral("Test connection"), {},
      {std::nullopt, std::nullopt, true,
       LoadingAnimations::stretchedDots(t.scheme.primary, 28, kitSceneClock()), false}));
  column->addWidget(StdWidgetz::sheetSecondaryButton(
      page, kitIcon(KitIcon::share, t.scheme.onSurface), QStringLiteral("Share relay"), {}));
  column->addWidget(
      StdWidgetz::sheetActionButtons(page, false, {}, {}, {}, QStringLiteral("Save")));
  auto* sheet = new StyledSheetContainer(content, 720);
  // A fixed width keeps the row of columns from squeezing or widening the sheet, so it is shown at
  // its full width.
  sheet->setFixedWidth(StyledSheetContainer::kMaxWidth);
  return sheet;
}

// Builds the whole window for one theme and brightness. The theme must be applied before any
// widget is made, because colours and text styles are read from ThemeFactory::current() during
// construction. It stays applied afterwards, so a later scene that needs a certain theme has to
// set it itself.
ScreenShot kitScene(ThemeOptions option, Brightness brightness) {
  const bool light = brightness == Brightness::light;
  ThemeFactory::apply(light ? ThemeFactory::getTheme(option, true)
                            : ThemeFactory::getDarkTheme(option, true));
  const Theme& t = ThemeFactory::current();
  const ColorScheme& c = t.scheme;

  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Vornel kit"));
  window->setAutoFillBackground(true);
  window->resize(1260, 900);
  // No navigator holds this window, so the mark is set by hand, and before the app bar and the
  // sheet's buttons are created.
  RouteInfo::setCanPop(window.get(), true);
  auto* root = new QVBoxLayout(window.get());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* title = MyText::label(
      themeOptionLabel(option) + (light ? QStringLiteral(" · light") : QStringLiteral(" · dark")),
      t.appBar.titleStyle);
  root->addWidget(new DesktopAwareAppBar(
      title, {new CircleBadge(QStringLiteral("7"), c.error, c.onError, 24, 12)}, true, false));

  auto* columns = new QHBoxLayout;
  columns->setContentsMargins(24, 20, 24, 20);
  columns->setSpacing(28);
  // The stretch factor gives the columns all the height left below the app bar.
  root->addLayout(columns, 1);

  // Column 1: the sheet.
  auto* form = new InputFormManager;
  auto* sheetColumn = new QVBoxLayout;
  sheetColumn->addWidget(caption(QStringLiteral("Sheet"), window.get()));
  sheetColumn->addWidget(kitSheet(window.get(), *form));
  sheetColumn->addStretch(1);
  columns->addLayout(sheetColumn);

  // Column 2: both dialogs and the popup menu.
  auto* dialogColumn = new QVBoxLayout;
  dialogColumn->setSpacing(12);
  dialogColumn->addWidget(caption(QStringLiteral("Dialogs"), window.get()));
  // The message contains a bold tag on purpose: the photo shows whether the text is printed
  // literally or read as markup. The two cards also cover both values of the first argument.
  QWidget* noYes = StdWidgetz::dialogCard(
      true, QStringLiteral("Delete chat space?"),
      QStringLiteral("Its messages are removed from this device. <b>Not</b> a rich text."),
      QStringLiteral("Keep"), QStringLiteral("Delete"));
  QWidget* yesNo =
      StdWidgetz::dialogCard(false, StdWidgetz::kRelayExistsTitle, StdWidgetz::kRelayExistsMessage,
                             QStringLiteral("Cancel"), QStringLiteral("Update"));
  // Both cards get the same width, so their button rows can be compared directly and the longer
  // message has to wrap.
  for (QWidget* d : {noYes, yesNo}) {
    d->setFixedWidth(360);
    dialogColumn->addWidget(d);
  }
  dialogColumn->addSpacing(8);
  dialogColumn->addWidget(caption(QStringLiteral("Popup menu"), window.get()));
  auto* menu = new StyledPopupMenuContent(
      {{kitIcon(KitIcon::edit, Qt::black), QStringLiteral("Edit chat space"), {}},
       {kitIcon(KitIcon::share, Qt::black), QStringLiteral("Share invite"), {}},
       {kitIcon(KitIcon::remove, Qt::black), QStringLiteral("Delete"), {}, true}},
      {});
  // The row's stretch takes up the spare width, so the menu keeps its own width instead of filling
  // the column.
  auto* menuRow = new QHBoxLayout;
  menuRow->addWidget(menu);
  menuRow->addStretch(1);
  dialogColumn->addLayout(menuRow);
  dialogColumn->addStretch(1);
  columns->addLayout(dialogColumn);

  // Column 3: badges, avatars, animations and the palette.
  auto* misc = new QVBoxLayout;
  misc->setSpacing(12);
  misc->addWidget(caption(QStringLiteral("Badges and avatars"), window.get()));
  auto* badges = new QHBoxLayout;
  badges->setSpacing(14);
  // Badges with one, two and three characters, in growing sizes, to show how the text fits the
  // circle.
  badges->addWidget(new CircleBadge(QStringLiteral("3"), c.primary, c.onPrimary, 24, 12));
  badges->addWidget(new CircleBadge(QStringLiteral("42"), c.secondary, c.onSecondary, 30, 13));
  badges->addWidget(new CircleBadge(QStringLiteral("99+"), c.error, c.onError, 36, 12));
  const QString pindle = QStringLiteral("assets/icon/pindle_outline.svg");
  // The same drawing twice, once on a transparent ground and once on a filled one, so both kinds
  // of avatar appear with the theme's colours.
  badges->addWidget(new AvatarSVG(pindle, c.primary, Qt::transparent, 48));
  badges->addWidget(new AvatarSVG(pindle, c.onPrimaryContainer, c.primaryContainer, 64));
  badges->addStretch(1);
  misc->addLayout(badges);
  misc->addSpacing(8);
  misc->addWidget(caption(QStringLiteral("Loading"), window.get()));
  auto* loaders = new QHBoxLayout;
  loaders->setSpacing(18);
  // All four loaders and the sheet's busy button use this one clock, so a single advance before
  // the photo moves them together.
  VirtualClock& clock = kitSceneClock();
  loaders->addWidget(LoadingAnimations::stretchedDots(c.primary, 50, clock));
  loaders->addWidget(LoadingAnimations::dotsTriangle(c.primary, 50, clock));
  loaders->addWidget(LoadingAnimations::stretchedDots(c.secondary, 24, clock));
  loaders->addWidget(LoadingAnimations::dotsTriangle(c.secondary, 34, clock));
  loaders->addStretch(1);
  misc->addLayout(loaders);
  misc->addSpacing(8);
  misc->addWidget(caption(QStringLiteral("Palette"), window.get()));
  // The palette is fetched for the same theme and brightness as the window, and its 128 colours
  // fill the 16 by 8 grid exactly.
  misc->addWidget(new PaletteGrid(ThemeFactory::getColors128(option, brightness)));
  misc->addStretch(1);
  columns->addLayout(misc, 1);

  // Ties the form's lifetime to the window, so the form is still there when the window is
  // photographed.
  QObject::connect(window.get(), &QObject::destroyed, [form] { delete form; });
  // A third of the way into the stretched dots' cycle, a little more for the triangle.
  return {std::move(window), [] { kitSceneClock().advance(660ms); }};
}

// Registers two scenes for each theme, one light and one dark, and builds none of them yet:
// widgets need a QApplication, which does not exist during static initialization.
const bool kitScenesRegistered = [] {
  for (ThemeOptions o : kAllThemeOptions) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
      const QString name =
          QStringLiteral("kit_%1_%2")
              .arg(themeOptionName(o),
                   b == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark"));
      // The loop variables are captured by value, because they are gone when the scene is finally
      // built.
      registerScreenScene(name, [o, b] { return kitScene(o, b); });
    }
  }
  return true;
}();

}  // namespace
