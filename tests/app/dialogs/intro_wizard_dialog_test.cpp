// The introduction: its pages and their texts, the walk through them, and how it closes.
#include "app/dialogs/intro_wizard_dialog.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>

#include "app/widgetz/animation_controller.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "tests/app/proc/fake_bg_port.h"

namespace {

// Drives the introduction both as a plain widget and through its modal show(), finding buttons by
// their visible text so that the checks follow what a user could click. The fixture gives
// animations zero length while a test runs, so a page can be checked right after the click that
// led to it. The tables are compared without a widget; the walk then goes over the concept pages
// to the decision page and on into the technical ones. Closing is checked twice: a modal ends its
// task with a bool, an embedded wizard calls back.
class IntroWizardTest : public ::testing::Test {
 protected:
  IntroWizardTest() { AnimationController::setZeroLength(true); }
  // The zero length is global, so it is put back here; otherwise it would carry over into later
  // tests of the same binary.
  ~IntroWizardTest() override { AnimationController::setZeroLength(false); }
};

// Null means no match, which the tests also use to check that a button is absent. isVisibleTo()
// asks only about the widgets between the button and root, so root itself need not be on screen.
KitButton* introButton(QWidget* root, const QString& text) {
  for (KitButton* b : root->findChildren<KitButton*>())
    if (b->text() == text && b->isVisibleTo(root)) return b;
  return nullptr;
}

TEST_F(IntroWizardTest, PagesAndTextsFollowTheTables) {
  const auto conceptPages = IntroWizardDialog::pagesFor(false);
  const auto all = IntroWizardDialog::pagesFor(true);
  ASSERT_EQ(conceptPages.size(), 5u);
  // An ASSERT, because the indexes up to 9 below read the list unchecked.
  ASSERT_EQ(all.size(), 10u);
  const QStringList titles{"Concepts of Vornel", "No Accounts", "Contact List", "Vornel is FREE",
                           "Learn More or Get Started", "Where are your messages?",
                           "Vornel is special", "Ephemeral Relays", "Hyper Local", "Chat Styles"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(all[i].title, titles[i]);
  EXPECT_TRUE(all[4].points.isEmpty());
  EXPECT_EQ(all[2].points.last(),
            QString::fromUtf8("No universal identity or local account \u2014 each chat space has "
                              "a unique alias"));
  EXPECT_EQ(all[9].points.first(),
            QString::fromUtf8("Just Chat'n \u2014 general chat with friends or randos"));
  EXPECT_EQ(all[5].points.first(),
            "Corporate servers can put your messages anywhere in \"the cloud\"");
  EXPECT_EQ(all[6].points.size(), 6);
}

TEST_F(IntroWizardTest, WalksThroughDecisionAndTechnicalSlides) {
  IntroWizardDialog wizard;
  wizard.resize(700, 800);
  wizard.show();
  // Progress counts from one over ten pages, even before the technical ones are chosen: page 0
  // gives 1/10, the decision page 5/10, page 9 10/10.
  EXPECT_DOUBLE_EQ(wizard.progress(), 0.1);
  EXPECT_FALSE(wizard.previousButton()->isEnabled());
  EXPECT_EQ(wizard.currentView()->objectName(), "intro_page_0");
  for (int i = 0; i < 4; ++i) QTest::mouseClick(introButton(&wizard, "Next"), Qt::LeftButton);
  ASSERT_EQ(wizard.currentPage(), IntroWizardDialog::kDecisionPage);
  EXPECT_DOUBLE_EQ(wizard.progress(), 0.5);
  // Only its two buttons, "Skip" and "Previous" lead away from the decision page.
  EXPECT_FALSE(introButton(&wizard, "Next"));
  EXPECT_FALSE(introButton(&wizard, "Get Started"));
  EXPECT_TRUE(introButton(&wizard, "Skip"));
  EXPECT_TRUE(introButton(&wizard, "Previous"));
  ASSERT_TRUE(introButton(&wizard, "Begin Chatting"));
  QTest::mouseClick(introButton(&wizard, "Learn more about the Tech"), Qt::LeftButton);
  EXPECT_EQ(wizard.currentPage(), 5);
  EXPECT_EQ(wizard.pages().size(), 10u);
  QTest::mouseClick(introButton(&wizard, "Previous"), Qt::LeftButton);
  EXPECT_EQ(wizard.currentPage(), IntroWizardDialog::kDecisionPage);
  // Entering the technical pages a second time must not add them again: with more than ten pages,
  // page 9 would not be the last.
  wizard.handleShowMeTech();
  for (int i = 0; i < 4; ++i) wizard.goToNext();
  EXPECT_EQ(wizard.currentPage(), 9);
  EXPECT_TRUE(wizard.isLastPage());
  EXPECT_DOUBLE_EQ(wizard.progress(), 1.0);
  EXPECT_TRUE(introButton(&wizard, "Get Started"));
  EXPECT_FALSE(introButton(&wizard, "Next"));
  wizard.goToNext();
  EXPECT_EQ(wizard.currentPage(), 9);
}

TEST_F(IntroWizardTest, ShowGivesTrueForFinishAndFalseForSkip) {
  for (const bool finish : {true, false}) {
    QWidget window;
    window.resize(700, 800);
    window.show();
    // The task stays pending until the wizard closes, so it is started without waiting for it.
    auto run = vornel_test::startTask(IntroWizardDialog::show(&window));
    QCoreApplication::processEvents();
    const auto open = ModalHost::open(&window);
    ASSERT_EQ(open.size(), 1);
    auto* wizard = qobject_cast<IntroWizardDialog*>(open.front()->content());
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->geometry().size(), window.size());  // fills the window
    if (finish) {
      // "Begin Chatting" is on the decision page, four steps on, while "Skip" can be clicked on
      // the first page.
      for (int i = 0; i < 4; ++i) wizard->goToNext();
      QTest::mouseClick(introButton(wizard, "Begin Chatting"), Qt::LeftButton);
    } else {
      QTest::mouseClick(introButton(wizard, "Skip"), Qt::LeftButton);
    }
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    // A missing result and a false one must not be confused, so presence is checked before the
    // value.
    ASSERT_TRUE(run->value);
    EXPECT_EQ(*run->value, finish);
  }
}

TEST_F(IntroWizardTest, EmbeddedClosesThroughOnCloseOnlyWhenGiven) {
  int closes = 0;
  IntroWizardDialog withClose(true, [&] { ++closes; });
  ASSERT_TRUE(withClose.closeAction());
  EXPECT_EQ(withClose.closeAction()->toolTip(), "Close");
  withClose.closeAction()->click();
  withClose.handleSkip();
  withClose.handleFinish();
  EXPECT_EQ(closes, 3);

  IntroWizardDialog without(true);
  without.show();
  // With no callback there is nothing to close, so both calls leave the wizard visible on page 0.
  without.handleSkip();
  without.handleFinish();
  EXPECT_TRUE(without.isVisible());
  EXPECT_EQ(without.currentPage(), 0);
  EXPECT_FALSE(IntroWizardDialog(false).closeAction());
}

}  // namespace
