// The chat profile form: the edited profile it builds (a table over the profile's cases), the
// notification switches, the slider steps, expanding every shown section, and a profile whose
// values lie outside the controls' items and ranges.
#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

#include "app/dialogs/form_cards.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "core/async/clock.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/zaq_data.h"

namespace {

using Form = ChatProfileEditorFormW;

class ChatProfileEditorFormTest : public ::testing::Test {
 protected:
  ChatProfileEditorFormTest() { clock.advance(std::chrono::hours(24 * 400)); }
  VirtualClock clock;
};

TEST_F(ChatProfileEditorFormTest, BuildResultCases) {
  const ChatProfileData family = ChatProfileDefaults::friendsAndFamily();
  ChatProfileData odd = family.copyWith();
  odd.imageExportMode = 7;
  odd.imageResizeOption = -1;
  odd.zaqExecutionMode = "serial";
  odd.moderationQueue = true;
  odd.messageTtlDays = 30;
  const struct {
    const char* what;
    ChatProfileData profile;
    bool identity;
    std::function<void(Form&)> edit;
    std::function<void(const ChatProfileData&)> check;
  } cases[] = {
      {"untouched: only name (unchanged), isBuiltIn and updatedAt change", family, true,
       [](Form&) {},
       [&](const ChatProfileData& r) {
         ChatProfileData expected = family.copyWith();
         expected.isBuiltIn = false;
         expected.updatedAt = clock.nowMs();
         expected.tags = "Friends,Family";  // rejoined without blanks
         EXPECT_EQ(r.toMap(), expected.toMap());
         EXPECT_EQ(r.id, family.id);
       }},
      {"a name of blanks keeps the previous one", family, true,
       [](Form& f) { f.nameCtrl->setText("   "); },
       [&](const ChatProfileData& r) { EXPECT_EQ(r.name, family.name); }},
      {"a typed name is trimmed", family, true, [](Form& f) { f.nameCtrl->setText("  Crew "); },
       [](const ChatProfileData& r) { EXPECT_EQ(r.name, "Crew"); }},
      {"every tag removed: no tags", family, true, [](Form& f) { f.setTags({}); },
       [](const ChatProfileData& r) { EXPECT_FALSE(r.tags); }},
      {"Work then Family", family, true,
       [](Form& f) {
         f.setTags({"Work", "Family"});
       },
       [](const ChatProfileData& r) {
         EXPECT_EQ(r.tags, std::optional<std::string>("Work,Family"));
       }},
      {"without the identity card the name and tags pass through", family, false, [](Form&) {},
       [&](const ChatProfileData& r) {
         EXPECT_EQ(r.name, family.name);
         EXPECT_EQ(r.tags, std::optional<std::string>("Friends,Family"));
       }},
      {"indices clamped; values without controls carried", odd, true, [](Form&) {},
       [](const ChatProfileData& r) {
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
    Form form(c.profile, c.identity, true, &clock);
    EXPECT_EQ(form.nameCtrl != nullptr, c.identity);
    c.edit(form);
    const ChatProfileData first = form.buildResult();
    c.check(first);
    EXPECT_EQ(form.buildResult().toMap(), first.toMap());  // reads, never changes
  }
}

TEST_F(ChatProfileEditorFormTest, ValuesOutsideTheControlsShowAndComeBackUnchanged) {
  ChatProfileData p = ChatProfileDefaults::justChat();
  p.zaqCombo = 3;
  p.zaqKdfFunction = 7;
  p.zaqIterations = 40;
  p.zaqBlockSize = 8;
  Form form(p, true, true, &clock);
  EXPECT_EQ(form.comboBox()->count(), 6);
  EXPECT_EQ(form.comboBox()->currentIndex(), 0);
  EXPECT_EQ(form.comboBox()->itemText(0), QString::fromStdString(ZAQData::comboDropdownLabel(3)));
  EXPECT_EQ(form.kdfBox()->count(), 5);
  EXPECT_EQ(form.kdfBox()->itemText(0), QStringLiteral("HKDF-SHA-256 (default)"));
  EXPECT_EQ(form.slider(Form::kIterations)->value(), 16);  // the thumb at the near end
  EXPECT_EQ(form.sliderCaption(Form::kIterations)->text(), QStringLiteral("KDF iterations: 40"));
  EXPECT_EQ(form.slider(Form::kBlockSize)->value(), 64);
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
  EXPECT_EQ(r.zaqMinPaddingBytes, 32);
  EXPECT_EQ(r.zaqBlockSize, 1024);
  EXPECT_EQ(r.zaqRatchetFrequency, 10);
}

TEST_F(ChatProfileEditorFormTest, AllowOffSwitchesEnableOffAndExpandAllSkipsHiddenSections) {
  Form form(ChatProfileDefaults::justChat(), true, false, &clock);  // no notifications section
  form.expandAllSwitch()->click();
  for (auto s : {Form::channel, Form::image, Form::encryption, Form::retention, Form::relay})
    EXPECT_TRUE(form.isSectionOpen(s)) << s;
  EXPECT_FALSE(form.isSectionOpen(Form::notifications));
  EXPECT_FALSE(form.isAdvancedOpen());  // not touched

  Form withNotify(ChatProfileDefaults::justChat(), true, true, &clock);
  ASSERT_TRUE(withNotify.notifyAllowed && withNotify.notifyEnabled);
  withNotify.allowNotifySwitch()->click();
  withNotify.allowNotifySwitch()->click();
  EXPECT_TRUE(withNotify.notifyAllowed);
  EXPECT_FALSE(withNotify.notifyEnabled);
  EXPECT_FALSE(withNotify.buildResult().notifyEnabledUser);
}

}  // namespace
