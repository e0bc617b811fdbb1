// The fatal-error page: its text, the copy with its transient message, the scrolling details box
// and closing the application.
#include "app/pagez/fatal_error_page.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include "app/widgetz/kit_button.h"
#include "app/widgetz/toast.h"
#include "core/async/clock.h"

namespace {

using namespace std::chrono_literals;

TEST(FatalErrorPageTest, NoArgumentShowsAndCopiesTheUnknownErrorTextThenTheMessageGoes) {
  VirtualClock clock;
  // An invalid QVariant stands for a route opened without an argument, which selects the default
  // text. The same text must reach both the box and the clipboard.
  FatalErrorPage page(QVariant(), &clock);
  page.resize(600, 700);
  page.show();
  EXPECT_EQ(page.detailsBox()->toPlainText(), "An unknown startup error occurred.");
  QTest::mouseClick(page.copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "An unknown startup error occurred.");
  Toast* toast = Toast::current(&page);
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text(), "Copied to clipboard");
  EXPECT_EQ(toast->textFormat(), Qt::PlainText);
  // Stops one millisecond short, then takes the last step, which pins the message's life to
  // exactly 4000 ms.
  clock.advance(3999ms);
  EXPECT_TRUE(Toast::current(&page));
  clock.advance(1ms);
  EXPECT_FALSE(Toast::current(&page));
}

TEST(FatalErrorPageTest, LongDetailsScrollInsideTheBoxWithTheButtonsVisible) {
  QStringList lines;
  // 200 lines cannot fit in a page 500 pixels high, and the tags would disappear from the text if
  // the box read it as HTML.
  for (int i = 0; i < 200; ++i) lines << QStringLiteral("#%1 <b>frame</b>").arg(i);
  FatalErrorPage page(QVariant(lines.join('\n')));
  page.resize(600, 500);
  page.show();
  // Lets the pending layout work finish, since the scroll range and the button positions are read
  // next.
  QCoreApplication::processEvents();
  EXPECT_EQ(page.detailsBox()->toPlainText(), lines.join('\n'));  // plain text, tags kept as text
  EXPECT_GT(page.detailsBox()->verticalScrollBar()->maximum(), 0);
  for (QWidget* button : {static_cast<QWidget*>(page.copyButton()),
                          static_cast<QWidget*>(page.closeButton())}) {
    // Maps the button's corner into page coordinates. The rectangle check then needs the whole
    // button inside the page, so one pushed partly off the bottom by the long text fails.
    const QRect inPage(button->mapTo(&page, QPoint(0, 0)), button->size());
    EXPECT_TRUE(page.rect().contains(inPage)) << button->objectName().toStdString();
    EXPECT_TRUE(button->isVisible());
  }
  EXPECT_LE(page.detailsBox()->width(), FatalErrorPage::kMaxColumnWidth);
}

TEST(FatalErrorPageDeathTest, CloseAppEndsTheProcessWithStatusZero) {
  // This style starts the test binary afresh for the child process instead of continuing in a bare
  // fork, which matters once the parent may have threads. The call has to run in a child because
  // it ends the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FatalErrorPage::closeApp(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
