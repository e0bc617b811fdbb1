// Texts read on what they are drawn on, in every theme and both modes: the page header's title,
// the drop-downs' values and placeholders, the selected rows of their lists, and the small lines
// of an attachment bubble whose transfer failed. Measured on the pixels the views draw.
#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyleOptionComboBox>
#include <map>

#include "app/dialogs/relay_add_w.h"
#include "app/pagez/settings_page.h"
#include "app/theme/theme_factory.h"
#include "app/widget_chatz/chat_attachment_w.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

using attach_test::meta;
using vornel_test::pumpEvents;

namespace {

// The contrast of the text drawn in `area` of `image`: the commonest colour there is the ground
// it is drawn on, the pixel that stands out most from that ground is the text's ink.
double drawnTextContrast(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y)];
  if (counts.empty()) return 1;
  const auto ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->first;
  double best = 1;
  for (const auto& [rgb, n] : counts)
    best = std::max(best, contrastRatio(QColor::fromRgb(rgb), QColor::fromRgb(ground)));
  return best;
}

// What `w` draws in `area` (its own coordinates).
double contrastIn(QWidget* w, const QRect& area) {
  return drawnTextContrast(w->grab().toImage(), area);
}

// A drop-down's shown value (or placeholder): the start of its edit field, as wide as the text.
double comboValueContrast(QComboBox* box, const QString& text) {
  QStyleOptionComboBox opt;
  opt.initFrom(box);
  opt.editable = box->isEditable();
  const QRect field =
      box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
  const int w = QFontMetrics(box->font()).horizontalAdvance(text) + 8;
  return contrastIn(box, QRect(field.left(), field.top(), std::min(w, field.width()),
                               field.height()));
}

// The current row of a drop-down's open list, where it is drawn selected; `textWidth` from the
// row's left edge (the theme list draws sample squares after its labels).
double selectedRowContrast(QComboBox* box, int textWidth) {
  box->showPopup();
  pumpEvents();
  QAbstractItemView* view = box->view();
  const QRect row = view->visualRect(view->currentIndex());
  const double c = contrastIn(view->viewport(), QRect(row.left(), row.top(), textWidth,
                                                      row.height()));
  box->hidePopup();
  pumpEvents();
  return c;
}

class TextContrastTest : public attach_test::AttachmentFixture {
 protected:
  TextContrastTest() { AnimationController::setDefaultClock(&clock); }
  ~TextContrastTest() override {
    ThemeFactory::apply(before);
    AnimationController::setDefaultClock(nullptr);
  }
  const Theme before = ThemeFactory::current();
};

TEST_F(TextContrastTest, EveryTextReadsOnItsGroundInEveryThemeAndMode) {
  // Built once, as a window keeps its pages when the theme changes under them.
  ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::vornel, false));
  QWidget window;
  window.resize(440, 900);
  auto* chatSpacesBar =
      new DesktopAwareAppBar(new DesktopTitleAlertW(nullptr, &clock), {}, true, false, &window);
  chatSpacesBar->setGeometry(0, 0, 440, DesktopAwareAppBar::kHeight);
  auto* settings =
      new SettingsPage(state().appNotifier, true, [] {}, [](SettingsNavigationTarget) {}, &clock,
                       &window);
  settings->setGeometry(0, DesktopAwareAppBar::kHeight, 440, 520);
  auto* addRelay = new RelayAddW([] {}, RelayAddActions::app(), &window);
  addRelay->setGeometry(0, 600, 440, 300);
  window.show();
  pumpEvents();
  auto* chatSpaces = chatSpacesBar->findChild<QLabel*>();
  auto* settingsTitle = settings->findChild<QLabel*>(QStringLiteral("SettingsTitle"));
  auto* sortBox = settings->findChild<QComboBox*>(QStringLiteral("SettingsSortBox"));
  auto* alertBox = settings->findChild<QComboBox*>(QStringLiteral("SettingsAlertBox"));
  auto* themeBox = settings->findChild<QComboBox*>(QStringLiteral("SettingsThemeBox"));
  auto* pools = addRelay->findChild<QComboBox*>(QStringLiteral("RelayAddPools"));
  ASSERT_TRUE(chatSpaces && settingsTitle && sortBox && alertBox && themeBox && pools);
  ASSERT_EQ(chatSpaces->text(), QStringLiteral("Chat Spaces"));
  ASSERT_EQ(pools->currentIndex(), -1);  // the placeholder shows

  // An own upload and another's download that failed, as their bubbles show them.
  const auto failedBubble = [&](bool own) {
    auto m = message(9000, "", own, "key-9");
    m->attachments =
        MsgDataAttachments({meta("x", "x.pdf", "application/pdf", 3, AttachmentStatus::error)});
    auto w = std::make_unique<ChatAttachmentW>(m, channel, nullptr, nullptr);
    w->resize(400, w->heightForWidth(400));
    w->show();
    pumpEvents();
    return w;
  };
  const auto labelContrast = [](QWidget* in, const QString& text) {
    for (QLabel* l : in->findChildren<QLabel*>()) {
      if (l->text() == text && l->isVisibleTo(in))
        return contrastIn(in, QRect(l->mapTo(in, QPoint(0, 0)), l->size()));
    }
    ADD_FAILURE() << "no " << text.toStdString();
    return 0.0;
  };

  for (ThemeOptions option : kAllThemeOptions) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(themeOptionLabel(option).toStdString() + (dark ? " dark" : " light"));
      ThemeFactory::apply(dark ? ThemeFactory::getDarkTheme(option, false)
                               : ThemeFactory::getTheme(option, false));
      pumpEvents();
      const QFontMetrics themeFont(themeBox->font());
      const std::vector<std::pair<const char*, double>> texts = {
          {"Chat Spaces", contrastIn(chatSpacesBar, chatSpaces->geometry())},
          {"Settings title",
           contrastIn(settingsTitle->parentWidget(), settingsTitle->geometry())},
          {"section title", labelContrast(settings, "App Theme")},
          {"Manage Chat Profiles", labelContrast(settings, "Manage Chat Profiles")},
          {"sort value", comboValueContrast(sortBox, sortBox->currentText())},
          {"alert style value", comboValueContrast(alertBox, alertBox->currentText())},
          {"theme value", comboValueContrast(themeBox, themeBox->currentText())},
          {"Select Relay Pool", comboValueContrast(pools, pools->placeholderText())},
          {"selected sort row", selectedRowContrast(sortBox, sortBox->width() / 2)},
          {"selected theme row",
           selectedRowContrast(themeBox,
                               8 + themeFont.horizontalAdvance(themeBox->currentText()) + 4)},
          {"own Transfer failed", labelContrast(failedBubble(true).get(), "Transfer failed")},
          {"own Tap for details", labelContrast(failedBubble(true).get(), "Tap for details")},
          {"other's Tap for details", labelContrast(failedBubble(false).get(), "Tap for details")},
      };
      for (const auto& [what, contrast] : texts)
        EXPECT_GE(contrast, kMinTextContrast) << what;
    }
  }
}

}  // namespace
