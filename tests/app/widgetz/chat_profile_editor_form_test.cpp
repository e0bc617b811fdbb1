// The chat profile form: the edited profile it builds (a table over the profile's cases and
// edits, the tags sheet's answers among them), the notification switches, the slider steps and
// the dragged value, the motions on the clock, expanding every shown section, and a profile
// whose values lie outside the controls' items and ranges.
#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/form_cards.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/zaq_data.h"
#include "tests/app/proc/fake_bg_port.h"

namespace {

using Form = ChatProfileEditorFormW;

// Time in these tests is one virtual clock: each form gets it as an argument, and it is also the
// default for animation controllers, which covers the tags sheet's slide. Nothing moves until a
// test advances it, so a motion has to be advanced by its full length before the state at rest is
// checked.
class ChatProfileEditorFormTest : public ::testing::Test {
 protected:
  ChatProfileEditorFormTest() {
    // Moves the clock well away from its starting value, so the updatedAt that buildResult()
    // writes is an ordinary later time.
    clock.advance(std::chrono::hours(24 * 400));
    AnimationController::setDefaultClock(&clock);
  }
  // Queued work may still use the clock, so it is run first. The default is then cleared before
  // the clock member is destroyed; otherwise animation controllers of a later test could be left
  // with a dangling pointer.
  ~ChatProfileEditorFormTest() override {
    vornel_test::pumpEvents();
    AnimationController::setDefaultClock(nullptr);
  }

  // Opens the tags sheet over the form's window and closes it with `text` (none: dismissed).
  void answerTagsSheet(Form& form, std::optional<QString> text) {
    // The sheet is found through the modal host of the form's window, so the form must sit in a
    // window and no other modal may be open there. The ASSERT lines leave only this helper, not
    // the test that called it.
    form.openTagsSheet();
    vornel_test::pumpEvents();
    const auto open = ModalHost::open(form.window());
    ASSERT_EQ(open.size(), 1);
    auto* sheet = open[0]->findChild<ChannelTagsSelectorW*>();
    ASSERT_NE(sheet, nullptr);
    // An empty text is still an answer, a saved empty selection, and differs from no text at all,
    // which dismisses the sheet without an answer.
    if (text)
      ModalHost::close(sheet, QVariant(*text));
    else
      ModalHost::dismiss(sheet);
    // A closed sheet stays listed as open until its slide has run, so the clock must move before
    // the host can be empty.
    clock.advance(StyledSheetContainer::kSlide);
    vornel_test::pumpEvents();
    ASSERT_TRUE(ModalHost::open(form.window()).isEmpty());
  }
  // The texts of the labels shown in the form.
  static QStringList shownTexts(const Form& form) {
    QStringList out;
    // Visibility is asked relative to the form, so a label counts as shown even if the form's own
    // window is not on screen.
    for (const QLabel* l : form.findChildren<QLabel*>())
      if (l->isVisibleTo(const_cast<Form*>(&form))) out << l->text();
    return out;
  }

  VirtualClock clock;
};

// Each case builds a fresh form from its profile, applies `edit`, then hands the built result and
// the form to `check`. The two flags choose whether the form has the name block and the
// notifications section; controls of a part left out are null, so an edit may only touch parts its
// case turns on.
TEST_F(ChatProfileEditorFormTest, BuildResultCases) {
  const ChatProfileData family = ChatProfileDefaults::friendsAndFamily();
  ChatProfileData odd = family.copyWith();
  // 7 lies above the export modes and -1 below the resize options, so the result must hold the
  // nearest valid ones, 2 and 0. The three fields after them have no control in the form and must
  // come back as they are.
  odd.imageExportMode = 7;
  odd.imageResizeOption = -1;
  odd.zaqExecutionMode = "serial";
  odd.moderationQueue = true;
  odd.messageTtlDays = 30;
  ChatProfileData quiet = family.copyWith();
  quiet.notifyAllowed = false;
  quiet.notifyEnabledUser = true;  // a pair the switches could not make; carried as it is
  // Every position of a slider, as a drag would pass them; the stored values must stay on steps.
  const auto dragThrough = [](Form& f, const Form::SliderRange& range) {
    // The loop counts with its own variable because the slider moves its value to a whole step
    // after setValue(), and a loop reading the slider back could stall.
    QSlider* slider = f.slider(range);
    for (int v = range.min; v <= range.max; ++v) {
      slider->setValue(v);
      // Steps count from the range's minimum, not from zero. Ranges other than kMinPadding are
      // checked against blockSize, so dragging a third slider through here needs a branch of its
      // own.
      const int64_t stored = range.name == Form::kMinPadding.name ? f.minPadding : f.blockSize;
      EXPECT_EQ((stored - range.min) % range.step, 0) << range.name << " at " << v;
      EXPECT_TRUE(stored >= range.min && stored <= range.max) << range.name << " " << stored;
    }
  };
  const struct {
    const char* what;
    ChatProfileData profile;
    bool identity;
    bool notifications;
    std::function<void(Form&)> edit;
    std::function<void(const ChatProfileData&, Form&)> check;
  } cases[] = {
      {"untouched: only name (unchanged), isBuiltIn and updatedAt change", family, true, true,
       [](Form&) {},
       [&](const ChatProfileData& r, Form&) {
         // Comparing the whole maps also catches a field changed by accident. The updatedAt check
         // can be exact because the virtual clock stands still between the build and this line.
         ChatProfileData expected = family.copyWith();
         expected.isBuiltIn = false;
         expected.updatedAt = clock.nowMs();
         expected.tags = "Friends,Family";  // rejoined without blanks
         EXPECT_EQ(r.toMap(), expected.toMap());
         EXPECT_EQ(r.id, family.id);
       }},
      {"a name of blanks keeps the previous one", family, true, true,
       [](Form& f) { f.nameCtrl->setText("   "); },
       [&](const ChatProfileData& r, Form&) { EXPECT_EQ(r.name, family.name); }},
      {"a typed name is trimmed", family, true, true,
       [](Form& f) { f.nameCtrl->setText("  Crew "); },
       [](const ChatProfileData& r, Form&) { EXPECT_EQ(r.name, "Crew"); }},
      {"every tag removed: no tags", family, true, true, [](Form& f) { f.setTags({}); },
       [](const ChatProfileData& r, Form&) { EXPECT_FALSE(r.tags); }},
      {"Work then Family", family, true, true,
       [](Form& f) {
         // setTags() replaces the profile's chips, and the result keeps the given order; sorted
         // tags would read "Family,Work".
         f.setTags({"Work", "Family"});
       },
       [](const ChatProfileData& r, Form&) {
         EXPECT_EQ(r.tags, std::optional<std::string>("Work,Family"));
       }},
      {"without the name block the name and tags pass through", family, false, true, [](Form&) {},
       [&](const ChatProfileData& r, Form&) {
         EXPECT_EQ(r.name, family.name);
         EXPECT_EQ(r.tags, std::optional<std::string>("Friends,Family"));
       }},
      {"without the notifications section their values pass through", quiet, true, false,
       [](Form& f) { EXPECT_EQ(f.allowNotifySwitch(), nullptr); },
       [](const ChatProfileData& r, Form&) {
         // With no switches in the form, buildResult() must not tidy the pair into enable off,
         // although allow is off.
         EXPECT_FALSE(r.notifyAllowed);
         EXPECT_TRUE(r.notifyEnabledUser);
       }},
      {"allow off then on leaves enable off", family, true, true,
       [](Form& f) {
         // Turning allow off also clears enable, and turning it on again does not bring the old
         // value back.
         f.allowNotifySwitch()->click();
         f.allowNotifySwitch()->click();
       },
       [](const ChatProfileData& r, Form& f) {
         EXPECT_TRUE(r.notifyAllowed);
         EXPECT_FALSE(r.notifyEnabledUser);
         EXPECT_FALSE(f.enableNotifySwitch()->isChecked());
       }},
      {"padding dragged over its range stays on multiples of 16", family, true, true,
       [&](Form& f) {
         dragThrough(f, Form::kMinPadding);
         // 100 lies between 96 and 112; it is 4 from the first and 12 from the second, so 96 is
         // stored.
         f.slider(Form::kMinPadding)->setValue(100);
       },
       [](const ChatProfileData& r, Form&) { EXPECT_EQ(r.zaqMinPaddingBytes, 96); }},
      {"block size dragged over its range stays on multiples of 64", family, true, true,
       [&](Form& f) {
         dragThrough(f, Form::kBlockSize);
         // 100 is 36 above 64 and 28 below 128, so the nearer step is the upper one.
         f.slider(Form::kBlockSize)->setValue(100);
       },
       [](const ChatProfileData& r, Form&) { EXPECT_EQ(r.zaqBlockSize, 128); }},
      {"a returned tags text is split, trimmed, blanks dropped", family, true, true,
       [&](Form& f) { answerTagsSheet(f, QStringLiteral(" a , ,b ")); },
       [](const ChatProfileData& r, Form&) {
         // Splitting at the commas gives " a ", " " and "b "; trimmed, the middle one is empty and
         // is dropped, which leaves "a,b".
         EXPECT_EQ(r.tags, std::optional<std::string>("a,b"));
       }},
      {"an empty selection saved clears the tags", family, true, true,
       [&](Form& f) { answerTagsSheet(f, QString()); },
       [](const ChatProfileData& r, Form& f) {
         // No tags are stored as an absent value, not as an empty text, and the form shows its
         // placeholder label instead of chips.
         EXPECT_FALSE(r.tags);
         EXPECT_TRUE(shownTexts(f).contains("No tags added"));
       }},
      {"a dismissed sheet keeps the chips", family, true, true,
       [&](Form& f) { answerTagsSheet(f, std::nullopt); },
       [](const ChatProfileData& r, Form& f) {
         EXPECT_EQ(r.tags, std::optional<std::string>("Friends,Family"));
         EXPECT_FALSE(shownTexts(f).contains("No tags added"));
       }},
      {"indices clamped; values without controls carried", odd, true, true, [](Form&) {},
       [](const ChatProfileData& r, Form&) {
         EXPECT_EQ(r.imageExportMode, 2);    // originalOnly
         EXPECT_EQ(r.imageResizeOption, 0);  // original
         EXPECT_EQ(r.zaqExecutionMode, "serial");
         EXPECT_TRUE(r.moderationQueue);
         EXPECT_EQ(r.messageTtlDays, 30);
         EXPECT_FALSE(r.isBuiltIn);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    window.resize(480, 900);
    // The window owns the form and deletes it at the end of the round, so no form or modal reaches
    // the next case.
    auto* form = new Form(c.profile, c.identity, c.notifications, &clock, &window);
    window.show();
    EXPECT_EQ(form->nameCtrl != nullptr, c.identity);
    c.edit(*form);
    const ChatProfileData first = form->buildResult();
    c.check(first, *form);
    // A second build must equal the first, updatedAt included, as the clock has not moved since.
    EXPECT_EQ(form->buildResult().toMap(), first.toMap());  // reads, never changes
  }
}

// The tags sheet's answer arrives after the form has gone: nothing is applied and nothing fails.
TEST_F(ChatProfileEditorFormTest, TagsSheetAnsweringAfterTheFormWentChangesNothing) {
  QWidget window;
  window.resize(480, 900);
  auto* form = new Form(ChatProfileDefaults::friendsAndFamily(), true, true, &clock, &window);
  window.show();
  form->openTagsSheet();
  vornel_test::pumpEvents();
  const auto open = ModalHost::open(&window);
  ASSERT_EQ(open.size(), 1);
  auto* sheet = open[0]->findChild<ChannelTagsSelectorW*>();
  ASSERT_NE(sheet, nullptr);
  // The sheet belongs to the window's modal host, so it outlives the form and can still be
  // answered. Whatever in the form waited for that answer must notice that the form is gone;
  // touching it would be a use after deletion.
  delete form;
  ModalHost::close(sheet, QVariant(QStringLiteral("late")));
  clock.advance(StyledSheetContainer::kSlide);
  vornel_test::pumpEvents();
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
}

TEST_F(ChatProfileEditorFormTest, RatchetExplanationAndEnableRowMoveOnTheClock) {
  Form form(ChatProfileDefaults::justChat(), true, true, &clock);
  form.resize(440, 1600);
  form.setAllExpansion(true);
  // The advanced part is opened separately, since expanding all sections does not touch it.
  form.setAdvancedOpen(true);
  QWidget* explanation = form.symRatchetExplanation();
  ASSERT_EQ(form.symRatchetInfoButton()->toolTip(), QStringLiteral("About symmetric ratchet"));
  EXPECT_EQ(explanation->maximumHeight(), 0);
  form.symRatchetInfoButton()->click();
  EXPECT_TRUE(form.showSymRatchetInfo);
  // The height halfway is only checked to lie between closed and open, because the open height
  // depends on fonts and layout.
  clock.advance(Form::kSymInfoMotion / 2);
  const int halfway = explanation->maximumHeight();
  clock.advance(Form::kSymInfoMotion / 2);
  const int open = explanation->maximumHeight();
  EXPECT_GT(halfway, 0);
  EXPECT_LT(halfway, open);
  EXPECT_FALSE(explanation->isHidden());
  form.symRatchetInfoButton()->click();
  clock.advance(Form::kSymInfoMotion);
  // The form is never shown in this test, so isVisible() would be false throughout; isHidden()
  // tells whether the form itself hid the widget.
  EXPECT_EQ(explanation->maximumHeight(), 0);
  EXPECT_TRUE(explanation->isHidden());

  // Allowing notifications off fades the enable row out, then hides it; on shows it at once.
  QWidget* row = form.enableNotifyRow();
  form.allowNotifySwitch()->click();
  EXPECT_FALSE(form.notifyEnabled);  // the value changes at once
  // The two halves must add up to the whole fade, since the row is hidden only when it has ended.
  clock.advance(Form::kNotifyFade / 2);
  EXPECT_FALSE(row->isHidden()) << "still fading";
  clock.advance(Form::kNotifyFade / 2);
  EXPECT_TRUE(row->isHidden());
  form.allowNotifySwitch()->click();
  EXPECT_FALSE(row->isHidden());
  clock.advance(Form::kNotifyFade);
  EXPECT_EQ(row->graphicsEffect(), nullptr) << "drawn plainly at rest";
}

TEST_F(ChatProfileEditorFormTest, SliderShowsItsValueOnlyWhileDragged) {
  Form form(ChatProfileDefaults::justChat(), true, true, &clock);
  QSlider* slider = form.slider(Form::kMinPadding);
  QLabel* value = form.sliderValueLabel(Form::kMinPadding);
  EXPECT_TRUE(value->isHidden());
  slider->setSliderDown(true);
  // setSliderDown() stands for holding the thumb. 23 is 7 from 16 and 9 from 32, so the label must
  // show 16, the value that is stored, and not the raw position.
  slider->setValue(23);
  EXPECT_FALSE(value->isHidden());
  EXPECT_EQ(value->text(), QStringLiteral("16"));
  slider->setSliderDown(false);
  EXPECT_TRUE(value->isHidden());
}

TEST_F(ChatProfileEditorFormTest, ValuesOutsideTheControlsShowAndComeBackUnchanged) {
  ChatProfileData p = ChatProfileDefaults::justChat();
  // None of these values can be reached with the controls: the combo items run from 5 to 9, 40
  // iterations lie above the slider's end at 16, and a block size of 8 lies below its start at 64.
  p.zaqCombo = 3;
  p.zaqKdfFunction = 7;
  p.zaqIterations = 40;
  p.zaqBlockSize = 8;
  Form form(p, true, true, &clock);
  // Five regular items and one extra, placed first and selected, for the stored value 3.
  EXPECT_EQ(form.comboBox()->count(), 6);
  EXPECT_EQ(form.comboBox()->currentIndex(), 0);
  EXPECT_EQ(form.comboBox()->itemText(0), QString::fromStdString(ZAQData::comboDropdownLabel(3)));
  EXPECT_EQ(form.kdfBox()->count(), 5);
  EXPECT_EQ(form.kdfBox()->itemText(0), QStringLiteral("HKDF-SHA-256 (default)"));
  EXPECT_EQ(form.slider(Form::kIterations)->value(), 16);  // the thumb at the near end
  EXPECT_EQ(form.sliderCaption(Form::kIterations)->text(), QStringLiteral("KDF iterations: 40"));
  EXPECT_EQ(form.slider(Form::kBlockSize)->value(), 64);
  // The result comes from the values the form keeps, not from the thumbs. Setting the sliders up
  // at 16 and 64 must therefore not write those numbers back.
  const ChatProfileData r = form.buildResult();
  EXPECT_EQ(r.zaqCombo, 3);
  EXPECT_EQ(r.zaqKdfFunction, 7);
  EXPECT_EQ(r.zaqIterations, 40);
  EXPECT_EQ(r.zaqBlockSize, 8);
  // Picking an item replaces it.
  form.comboBox()->activated(2);  // the items after the extra one are 5..9
  EXPECT_EQ(form.buildResult().zaqCombo, 6);
}

TEST_F(ChatProfileEditorFormTest, SlidersGiveOnlyWholeSteps) {
  Form form(ChatProfileDefaults::justChat(), true, true, &clock);
  const struct {
    // The slider itself must move to the stored step, and the caption must name that step. 25 is 9
    // from 16 but 7 from 32, so it goes up where 23 goes down; 1000 lies between 960 and 1024 and
    // is nearer to 1024.
    Form::SliderRange range;
    int dragged, stored;
    const char* caption;
  } cases[] = {
      {Form::kMinPadding, 23, 16, "Min padding: 16 bytes"},
      {Form::kMinPadding, 25, 32, "Min padding: 32 bytes"},
      {Form::kBlockSize, 1000, 1024, "Block size: 1024 bytes"},
      {Form::kRatchetFreq, 12, 10, "Key rotation every 10 messages"},
      {Form::kCheckpoint, 2000, 2000, "Checkpoint every 2000 messages"},
  };
  for (const auto& c : cases) {
    form.slider(c.range)->setValue(c.dragged);
    EXPECT_EQ(form.slider(c.range)->value(), c.stored) << c.caption;
    EXPECT_EQ(form.sliderCaption(c.range)->text(), QString::fromUtf8(c.caption));
  }
  const ChatProfileData r = form.buildResult();
  // All cases share one form, so the second padding drag has replaced the 16 of the first.
  EXPECT_EQ(r.zaqMinPaddingBytes, 32);
  EXPECT_EQ(r.zaqBlockSize, 1024);
  EXPECT_EQ(r.zaqRatchetFrequency, 10);
}

TEST_F(ChatProfileEditorFormTest, AllowOffSwitchesEnableOffAndExpandAllSkipsHiddenSections) {
  Form form(ChatProfileDefaults::justChat(), true, false, &clock);  // no notifications section
  form.expandAllSwitch()->click();
  for (auto s : {Form::channel, Form::image, Form::encryption, Form::retention, Form::relay})
    EXPECT_TRUE(form.isSectionOpen(s)) << s;
  // The section was left out of this form, so expanding all must not mark it open.
  EXPECT_FALSE(form.isSectionOpen(Form::notifications));
  EXPECT_FALSE(form.isAdvancedOpen());  // not touched

  Form withNotify(ChatProfileDefaults::justChat(), true, true, &clock);
  // Both switches must start on; otherwise enable being off at the end would not show that allow
  // turned it off.
  ASSERT_TRUE(withNotify.notifyAllowed && withNotify.notifyEnabled);
  withNotify.allowNotifySwitch()->click();
  withNotify.allowNotifySwitch()->click();
  EXPECT_TRUE(withNotify.notifyAllowed);
  EXPECT_FALSE(withNotify.notifyEnabled);
  EXPECT_FALSE(withNotify.buildResult().notifyEnabledUser);
}

}  // namespace
