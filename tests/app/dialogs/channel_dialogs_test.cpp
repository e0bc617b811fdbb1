// The chat-space dialogs' state: the channel edit form's inputs by position, their values,
// validation and rebuild on a change of colour scheme; the creation templates; the invite
// results' text forms.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>

#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/channel_templates.h"
#include "app/dialogs/invite_results.h"
#include "app/input/text_controller.h"
#include "app/theme/theme_factory.h"
#include "core/async/clock.h"
#include "core/data/records/chat_profile_defaults.h"
#include "tests/app/bloc/test_channels.h"

namespace {

// Theme state is process-wide, so the destructor puts back the light default scheme; gtest runs it
// even after a failed ASSERT, and a test that switched to dark cannot leak that into the next one.
class ChannelEditFormTest : public ::testing::Test {
 protected:
  ~ChannelEditFormTest() override {
    ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  }
  // Builds a fresh object per call, so a test that calls this once for the config and once for the
  // form hands over two separate chat spaces with equal contents. The two flags decide which
  // inputs exist: `admin` adds the name input, `notifyAllowed` adds the notification alias.
  std::shared_ptr<ChannelStateUI> channel(bool admin, bool notifyAllowed) {
    auto c = vornel_test::makeTestChannel({"harbour", "work,home"}, 5, clock.nowMs());
    c->isAdmin = admin;
    c->notifyAllowed = notifyAllowed;
    c->notifyEnabled = true;
    c->alias = "dock";
    return c;
  }
  VirtualClock clock;
};

TEST_F(ChannelEditFormTest, InputsByPosition) {
  const struct {
    const char* what;
    bool admin, notifyAllowed, nameReadOnly;
    QStringList labels;
  } cases[] = {
      {"administrator",
       true,
       true,
       false,
       {"Chat Space Name", "Chat Space Alias", "Notification Alias"}},
      {"non-administrator: the alias at 0, the notification alias at 1",
       false,
       true,
       false,
       {"Chat Space Alias", "Notification Alias"}},
      {"no notifications allowed: no notification alias",
       true,
       false,
       false,
       {"Chat Space Name", "Chat Space Alias"}},
      {"name shown read-only to an administrator", true, false, true, {"Chat Space Alias"}},
  };
  for (const auto& c : cases) {
    // The config is built from the chat space first and the read-only flag overridden afterwards,
    // which is how the last case takes the name input away from an administrator.
    auto config = ChannelEditFormConfig::editSheet(*channel(c.admin, c.notifyAllowed));
    config.nameReadOnly = c.nameReadOnly;
    ChannelEditForm form(channel(c.admin, c.notifyAllowed), config);
    EXPECT_EQ(form.inputLabels(), c.labels) << c.what;
    // The alias position shifts with the name input: with "Chat Space Name" in front it is 1,
    // otherwise 0. Code that addresses inputs by number has to take this into account.
    EXPECT_EQ(form.aliasIndex(), c.labels.indexOf("Chat Space Alias")) << c.what;
  }
  // The invite confirmation preset shows the name without letting it be edited and treats the user
  // as a non-administrator.
  EXPECT_TRUE(ChannelEditFormConfig::inviteConfirmation().nameReadOnly);
  EXPECT_FALSE(ChannelEditFormConfig::inviteConfirmation().isAdmin);
}

TEST_F(ChannelEditFormTest, FillsFromInitialValuesOrTheChatSpaceAndReportsItsValues) {
  // Without initial values the form reads the chat space itself: name "harbour", alias "dock", and
  // the tags as one comma-separated text.
  ChannelEditForm fromChannel(channel(true, true),
                              ChannelEditFormConfig::editSheet(*channel(true, true)));
  QVariantMap values = fromChannel.getFormValues();
  EXPECT_EQ(values.value("channelName").toString(), "harbour");
  EXPECT_EQ(values.value("alias").toString(), "dock");
  EXPECT_EQ(values.value("notificationAlias").toString(), "");
  EXPECT_TRUE(values.value("pushNotificationsEnabled").toBool());  // the chat space's flag
  EXPECT_FALSE(values.value("othersCanShare").toBool());
  EXPECT_EQ(values.value("tags").toString(), "work,home");

  // The alias and the push flag here differ from the chat space's own "dock" and true, so the
  // checks below pass only if initial values take precedence over the stored ones.
  const QVariantMap initial{{"alias", "quay"},
                            {"notificationAlias", "Q"},
                            {"pushNotificationsEnabled", false},
                            {"othersCanShare", true}};
  ChannelEditForm fromInitial(channel(false, true),
                              ChannelEditFormConfig::editSheet(*channel(false, true)), initial);
  values = fromInitial.getFormValues();
  // A missing key would also read as an empty text, so `contains` is needed to show that a
  // non-administrator's form reports no name at all, rather than an empty one.
  EXPECT_FALSE(values.contains("channelName"));
  EXPECT_EQ(values.value("alias").toString(), "quay");
  EXPECT_EQ(values.value("notificationAlias").toString(), "Q");
  EXPECT_FALSE(values.value("pushNotificationsEnabled").toBool());
  EXPECT_TRUE(values.value("othersCanShare").toBool());
  ChannelEditForm noNotify(channel(false, false),
                           ChannelEditFormConfig::editSheet(*channel(false, false)));
  EXPECT_FALSE(noNotify.getFormValues().contains("notificationAlias"));
}

TEST_F(ChannelEditFormTest, ValidationOfTheOptionalAlias) {
  // The bounds are 3 to 128 characters, counted after trimming: " ab " has four characters but
  // counts as two and is refused. An empty text passes because the alias is optional.
  const struct {
    QString alias;
    bool valid;
  } cases[] = {{"", true},
               {"ab", false},
               {" ab ", false},
               {"abc", true},
               {QString(128, 'x'), true},
               {QString(129, 'x'), false}};
  ChannelEditForm form(channel(false, false),
                       ChannelEditFormConfig::editSheet(*channel(false, false)));
  for (const auto& c : cases) {
    // Position 0 is the alias here, since a non-administrator has no name input. One form serves
    // all cases, so `validate` must judge the current text and not remember an earlier failure.
    form.formManager().setValue(0, c.alias);
    EXPECT_EQ(form.validate(), c.valid) << c.alias.toStdString();
  }
  // The administrator's name is required.
  ChannelEditForm admin(channel(true, false),
                        ChannelEditFormConfig::editSheet(*channel(true, false)));
  // For an administrator position 0 is the name, so the same empty text that passed as an alias
  // above is now refused.
  admin.formManager().setValue(0, "");
  EXPECT_FALSE(admin.validate());
}

TEST_F(ChannelEditFormTest, ThemeSwitchRebuildsTheInputsAndKeepsTypedTexts) {
  // Starts from a known light scheme, so that the later switch to dark is a real change and the
  // build count starts at 1.
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  ChannelEditForm form(channel(true, true), ChannelEditFormConfig::editSheet(*channel(true, true)));
  form.show();
  // The three texts cover a changed name, a changed alias and an emptied notification alias; the
  // last must come back empty and not be refilled from the chat space.
  form.formManager().setValue(0, "New name");
  form.formManager().setValue(1, "typed alias");
  form.formManager().setValue(2, "");
  // Remembers the widget at position 1 so that the test can tell new inputs from old ones that
  // were merely restyled.
  const QWidget* before = form.formManager().widgets()[1];
  ASSERT_EQ(form.buildCount(), 1);

  ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::vornel, false));
  EXPECT_EQ(form.buildCount(), 1);  // not while the change is being delivered
  // The rebuild is queued on the event loop, so it happens here: the count goes from 1 to 2 and
  // the typed texts are carried over to the new widgets.
  QCoreApplication::processEvents();
  EXPECT_EQ(form.buildCount(), 2);
  EXPECT_NE(form.formManager().widgets()[1], before);
  EXPECT_EQ(form.formManager().getValue(0), "New name");
  EXPECT_EQ(form.formManager().getValue(1), "typed alias");
  EXPECT_EQ(form.formManager().getValue(2), "");

  // The same scheme again: nothing rebuilt.
  form.refreshForTheme();
  EXPECT_EQ(form.buildCount(), 2);
}

TEST(ChannelTemplatesTest, SixInOrderEachOnABuiltInProfile) {
  const auto& templates = ChannelTemplates::standard();
  QStringList titles;
  for (const auto& t : templates) titles << t.title;
  // The order is part of the contract, because the checks further down address templates by index:
  // 1 is "Ultra Secure", 2 "Friends & Family" and 4 "Bro Chat".
  EXPECT_EQ(titles, (QStringList{"Just Chat", "Ultra Secure", "Friends & Family", "Couples",
                                 "Bro Chat", "Hobbies Group"}));
  const auto builtIn = ChatProfileDefaults::allBuiltIn();
  for (const auto& t : templates) {
    // A template refers to its profile by id, and its icon name must equal the profile's. Changing
    // an icon in one place without the other fails here.
    const auto profile = std::find_if(builtIn.begin(), builtIn.end(),
                                      [&t](const auto& p) { return p.id == t.profileId; });
    // Must be an ASSERT: with an unknown id the iterator is the end of the list, and the lines
    // below would dereference it.
    ASSERT_NE(profile, builtIn.end()) << t.profileId;
    EXPECT_EQ(t.iconName, profile->iconName) << t.profileId;
    EXPECT_EQ(t.icon, channelIconByName(profile->iconName));
  }
  EXPECT_EQ(templates[2].description,
            QString::fromUtf8("A private space for the people who matter most \u2014 trusted "
                              "friends and family in one cozy group."));
  EXPECT_EQ(templates[4].features[2], "Inspired by the legendary bro app (Silicon Valley TV)");
  EXPECT_EQ(templates[1].description,
            "Lock down your most sensitive conversations with layered security defaults and "
            "audit trails.");
}

TEST(InviteResultsTest, TextForms) {
  // The text is the enum's type name, a dot and the value's name. The function is overloaded for
  // both enums, so the prefix tells apart results of the two dialogs.
  EXPECT_EQ(inviteResultText(InviteLoadingResult::success), "InviteLoadingResult.success");
  EXPECT_EQ(inviteResultText(InviteLoadingResult::cancelled), "InviteLoadingResult.cancelled");
  EXPECT_EQ(inviteResultText(InviteLoadingResult::error), "InviteLoadingResult.error");
  EXPECT_EQ(inviteResultText(InviteConfirmationResult::joined), "InviteConfirmationResult.joined");
  EXPECT_EQ(inviteResultText(InviteConfirmationResult::declined),
            "InviteConfirmationResult.declined");
}

}  // namespace

namespace {

// The read-only name is the chat space's own name even when the user gave it an alias.
TEST_F(ChannelEditFormTest, TheReadOnlyHeaderShowsTheStoredNameNotTheAlias) {
  auto c = channel(false, false);  // alias "dock"
  ChannelEditForm form(c, ChannelEditFormConfig::editSheet(*c));
  QLabel* header = nullptr;
  // Accepts a label with either text, so a header showing the alias is found too and fails on the
  // comparison with "dock" in the message, while a missing header fails on the null check.
  for (auto* l : form.findChildren<QLabel*>())
    if (l->text() == QStringLiteral("harbour") || l->text() == QStringLiteral("dock")) header = l;
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QStringLiteral("harbour"));
}

}  // namespace
