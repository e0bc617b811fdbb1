/*
 * Puts text into form inputs and checks the error each one shows and the text it gives back. A
 * form starts as a list of factories; widgets() builds one view for each, setValue and getValue
 * reach an input by its index, and validateAll trims and checks them. Until widgets() has run
 * there are no inputs, so it comes before any text is set. dispose() releases the controllers but
 * not the views, which the tests give to a parent page or delete themselves.
 */
#include "app/input/input_form_manager.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <memory>

#include "app/input/text_controller.h"

namespace {

// No error means that the text is accepted.
struct Case {
  QString text;
  std::optional<QString> error;
};

// One form holding a single input; validates `text` and returns the input's error.
class OneInputForm {
 public:
  // widgets() builds the input that check() reads. The page becomes the parent and so deletes the
  // view.
  explicit OneInputForm(InputTextFactory f) {
    form.factories.push_back(std::move(f));
    for (QWidget* w : form.widgets()) w->setParent(&page);
  }
  // Runs before the members are destroyed, so the input is still alive when its controller is
  // released.
  ~OneInputForm() { form.dispose(); }
  std::optional<QString> check(const QString& text) {
    form.setValue(0, text);
    const bool ok = form.validateAll();
    // The cast relies on the given factory building an InputTextBase, as the three kinds used here
    // do.
    auto* input = static_cast<InputTextBase*>(form.inputs()[0]);
    // The result of the form and the error on its only input must agree for every text.
    EXPECT_EQ(ok, !input->shownError().has_value());
    return input->shownError();
  }
  QWidget page;
  InputFormManager form;
};

// One form serves all cases in turn, so an accepted text after a refused one also shows that the
// old error is cleared.
void runCases(InputTextFactory factory, const std::vector<Case>& cases) {
  OneInputForm f(std::move(factory));
  for (const Case& c : cases) {
    EXPECT_EQ(f.check(c.text), c.error) << '"' << c.text.toStdString() << '"';
  }
}

const QString kEmpty = QStringLiteral("Input cannot be empty");
const QString kBadHost =
    QStringLiteral("Invalid IP address or hostname (192.168.1.1 or relay.example.com)");

TEST(InputTextIPTest, AddressesAndHostNames) {
  runCases(InputTextFactory::ip(), {
                                       {"192.168.1.1", std::nullopt},
                                       {"010.0.0.1", std::nullopt},
                                       {"255.255.255.255", std::nullopt},
                                       {"10.250.0.1", std::nullopt},
                                       {"1.2.3.256", kBadHost},
                                       {"1.2.3.4.5", kBadHost},
                                       {"relay.example.com", std::nullopt},
                                       {"a.bc", std::nullopt},
                                       {"my-relay-01.Example.ORG", std::nullopt},
                                       {"  10.0.0.1  ", std::nullopt},
                                       {"", kEmpty},
                                       {"   ", kEmpty},
                                       {"localhost", kBadHost},
                                       {"256.1.1.1", kBadHost},
                                       {"1.2.3", kBadHost},
                                       {"-relay.example.com", kBadHost},
                                       {"relay-.example.com", kBadHost},
                                       {"relay.example.c0m", kBadHost},
                                       {"relay.example.c", kBadHost},
                                       {"relay..example.com", kBadHost},
                                       {"relay.example.com/x", kBadHost},
                                       {"relay.example.com\nevil.com", kBadHost},
                                       {QString(64, 'a') + ".com", kBadHost},
                                       {QString(63, 'a') + ".com", std::nullopt},
                                   });
}

TEST(InputTextNumTest, PortsUpTo65535) {
  // The digit count is checked before the range: 123456 gets the message about 5 numbers, while
  // 99999 has five digits and fails on 65535. -1 does read as a number, so it is refused for its
  // sign.
  runCases(InputTextFactory::number(5),
           {
               {"65535", std::nullopt},
               {"1", std::nullopt},
               {" 8080 ", std::nullopt},
               {"0", QStringLiteral("Value must be a positive number")},
               {"-1", QStringLiteral("Value must be a positive number")},
               {"65536", QStringLiteral("Value must not exceed 65535")},
               {"99999", QStringLiteral("Value must not exceed 65535")},
               {"123456", QStringLiteral("Input must not exceed 5 numbers")},
               {"12a4", QStringLiteral("Input must be a valid number")},
               {"1.5", QStringLiteral("Input must be a valid number")},
               {"", kEmpty},
               {"  ", kEmpty},
           });
}

TEST(InputTextLenTest, LengthsInUtf16Units) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  // Both bounds are inclusive: 3 and 128 pass, 2 and 129 fail. The letter with the emoji is 1 + 2
  // = 3 units and passes, though a reader sees two characters. Text of spaces alone is treated
  // like no text.
  runCases(InputTextFactory::length(QStringLiteral("Name"), 3, 128),
           {
               {"abc", std::nullopt},
               {QString(128, 'x'), std::nullopt},
               {"a" + emoji, std::nullopt},
               {"ab", QStringLiteral("Input must be at least 3 characters long")},
               {QString(129, 'x'), QStringLiteral("Input must be less than 128 characters long")},
               {"", QStringLiteral("required, minimum 3 characters, no whitespace")},
               {"   ", QStringLiteral("required, minimum 3 characters, no whitespace")},
               {"  ab  ", QStringLiteral("Input must be at least 3 characters long")},
           });
  // Here an empty text is fine, but spaces alone are still refused, and a text that is given must
  // still reach 3.
  runCases(InputTextFactory::length(QStringLiteral("Tag"), 3, 10, std::nullopt,
                                    {std::nullopt, std::nullopt, 1, false}),
           {
               {"", std::nullopt},
               {"   ", QStringLiteral("required, minimum 3 characters, no whitespace")},
               {"ab", QStringLiteral("Input must be at least 3 characters long")},
               {"abc", std::nullopt},
           });
}

// A relay form: host, port (5 digits) and a name of 3 to 20 characters, built on a page.
struct HostPortNameForm {
  // There is no destructor that disposes, so each test using this form calls dispose() itself at
  // the end.
  HostPortNameForm() {
    form.factories.push_back(InputTextFactory::ip());
    form.factories.push_back(InputTextFactory::number(5));
    form.factories.push_back(InputTextFactory::length(QStringLiteral("Name"), 3, 20));
    for (QWidget* w : form.widgets()) w->setParent(&page);
  }
  QWidget page;
  InputFormManager form;
};

TEST(InputFormManagerTest, ValidatedTextIsTrimmedForEveryKind) {
  HostPortNameForm f;
  InputFormManager& form = f.form;
  form.setValue(0, QStringLiteral("  relay.example.com "));
  form.setValue(1, QStringLiteral(" 443\t"));
  form.setValue(2, QStringLiteral("  Home  "));
  // Before validation the text is returned as it stands.
  EXPECT_EQ(form.getValue(0), QStringLiteral("  relay.example.com "));
  // Validation writes the trimmed text back into the input, which is why the same getValue(0)
  // gives a different answer after it.
  EXPECT_TRUE(form.validateAll());
  EXPECT_EQ(form.getValue(0), QStringLiteral("relay.example.com"));
  EXPECT_EQ(form.getValue(1), QStringLiteral("443"));
  EXPECT_EQ(form.getValue(2), QStringLiteral("Home"));
  // The field shows the trimmed text too.
  EXPECT_EQ(form.widgets()[1]->findChild<QLineEdit*>()->text(), QStringLiteral("443"));
  form.dispose();
}

TEST(InputFormManagerTest, EveryInputShowsOrClearsItsOwnError) {
  HostPortNameForm f;
  InputFormManager& form = f.form;
  form.setValue(0, QStringLiteral("bad host"));
  form.setValue(1, QStringLiteral("22"));
  form.setValue(2, QStringLiteral("x"));
  EXPECT_FALSE(form.validateAll());
  // Gives an empty string when no error label exists, so a valid input compares equal to
  // QString(). The label must be plain text, or an error could be drawn as markup.
  auto errorUnder = [&](int i) -> QString {
    auto* label = form.widgets()[i]->findChild<QLabel*>(QStringLiteral("InputBoxError"));
    if (!label) return {};
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    return label->text();
  };
  EXPECT_EQ(errorUnder(0), kBadHost);
  EXPECT_EQ(errorUnder(1), QString());
  EXPECT_EQ(errorUnder(2), QStringLiteral("Input must be at least 3 characters long"));
  // Typing does not clear a shown error; the next validation does.
  form.setValue(0, QStringLiteral("10.0.0.1"));
  // The new address is valid, but the error of the last validation is still the one shown.
  EXPECT_EQ(errorUnder(0), kBadHost);
  form.setValue(2, QStringLiteral("xyz"));
  EXPECT_TRUE(form.validateAll());
  EXPECT_EQ(errorUnder(0), QString());
  EXPECT_EQ(errorUnder(2), QString());
  form.dispose();
}

TEST(InputFormManagerTest, InputsThatAreNotBuiltOrGoneAreSkipped) {
  InputFormManager form;
  form.factories.push_back(InputTextFactory::ip());
  form.factories.push_back(InputTextFactory::number(5));
  EXPECT_EQ(form.factories[0].inputAbstract(), nullptr);
  // An input that was never built cannot fail, so true here does not mean that anything was
  // checked.
  EXPECT_TRUE(form.validateAll());
  EXPECT_EQ(form.getValue(0), QString());
  form.setValue(0, QStringLiteral("x"));  // nothing to set
  // Each factory keeps its place with a null, so the indexes stay right when some inputs are
  // absent.
  EXPECT_EQ(form.inputs(), (QList<InputTextAbstract*>{nullptr, nullptr}));
  EXPECT_EQ(form.getValue(-1), QString());
  EXPECT_EQ(form.getValue(2), QString());

  QList<QWidget*> views = form.widgets();
  EXPECT_NE(form.factories[0].inputAbstract(), nullptr);
  EXPECT_EQ(form.widgets(), views);  // the same views while they live
  // Zero is no valid port. Once its view is deleted the form validates, which proves that the
  // input is skipped and not remembered as bad.
  form.setValue(1, QStringLiteral("0"));
  delete views[1];  // the port input leaves the form
  EXPECT_EQ(form.factories[1].inputAbstract(), nullptr);
  form.setValue(0, QStringLiteral("10.0.0.1"));
  EXPECT_TRUE(form.validateAll());
  EXPECT_EQ(form.getValue(1), QString());
  form.dispose();
  // The input outlives dispose() and only loses its controller; reading it then gives an empty
  // text.
  EXPECT_EQ(form.factories[0].inputAbstract()->controller(), nullptr);
  EXPECT_EQ(form.getValue(0), QString());
  // This view was never given a parent, so the test has to delete it.
  delete views[0];
}

TEST(InputFormManagerTest, TwoOrMoreMinimumLinesGiveAMultiLineField) {
  InputFormManager form;
  form.factories.push_back(InputTextFactory::length(QStringLiteral("Note"), 1, 500, std::nullopt,
                                                    {std::nullopt, 6, 3, true}));
  form.factories.push_back(InputTextFactory::length(QStringLiteral("Name"), 1, 50));
  const QList<QWidget*> views = form.widgets();
  EXPECT_NE(views[0]->findChild<QPlainTextEdit*>(), nullptr);
  EXPECT_EQ(views[0]->findChild<QLineEdit*>(), nullptr);
  EXPECT_NE(views[1]->findChild<QLineEdit*>(), nullptr);
  form.setValue(0, QStringLiteral("  line one\nline two  "));
  form.setValue(1, QStringLiteral("Ann"));
  EXPECT_TRUE(form.validateAll());
  // Trimming takes the spaces at both ends and leaves the line break inside.
  EXPECT_EQ(views[0]->findChild<QPlainTextEdit*>()->toPlainText(),
            QStringLiteral("line one\nline two"));
  // The label is the input's own.
  EXPECT_EQ(static_cast<InputTextBase*>(form.inputs()[0])->label(), QStringLiteral("Note"));
  // Disposed while the views still exist; they have no parent here and are deleted right after.
  form.dispose();
  qDeleteAll(views);
}

}  // namespace
