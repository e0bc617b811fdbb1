/*
 * Opens the creation wizard over the window and drives it mostly through its state object, taking
 * a photograph after each step. The first part goes through the numbered steps with the UI model
 * filled; then the model is emptied for the two pages that lack orchestrators or pools. Because of
 * that reset the order of the two parts cannot be swapped. At the end the wizard is closed through
 * its own question, and the function waits until it is gone.
 */
#include "tests/app/screens/wizard_tour.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "app/bloc/app_state.h"
#include "app/pagez/channel_creation_wizard_dialog.h"
#include "app/widgetz/modal_host.h"
#include "core/async/detached.h"
#include "core/data/records/chat_profile_defaults.h"

namespace {

// Gives the wizard found among the window's open overlays, or null when there is none; the tour
// uses it to wait for both the opening and the closing.
ChannelCreationWizardDialog* wtourWizard(QWidget& window) {
  for (ModalOverlay* o : ModalHost::open(&window))
    if (auto* w = qobject_cast<ChannelCreationWizardDialog*>(o->content())) return w;
  return nullptr;
}

}  // namespace

int wizardTourShots(QWidget& window, const std::function<bool(QWidget*, const QString&)>& shoot,
                    const std::function<bool(const std::function<bool()>&)>& waitFor) {
  int failures = 0;
  // show() is awaited in a detached coroutine, so the tour can go on while the wizard is open.
  startDetached(
      [](QWidget* page) -> QCoro::Task<void> {
        co_await ChannelCreationWizardDialog::show(page);
      }(&window),
      {});
  if (!waitFor([&] { return wtourWizard(window) != nullptr; })) return 11;
  // Turns null by itself if the wizard is destroyed, which the later `if (w)` checks rely on.
  QPointer<ChannelCreationWizardDialog> w(wtourWizard(window));
  auto st = w->state();
  failures += !shoot(&window, QStringLiteral("wizard-step-0"));
  // A code cut short says so under the field.
  if (auto* code = w->findChild<QLineEdit*>(QStringLiteral("WizardInviteCode"))) {
    code->setText(QStringLiteral("c81d0f2a-6e47-4b93-a0c2"));
    failures += !shoot(&window, QStringLiteral("wizard-invite-not-a-code"));
    // Emptied again so the cut code does not go along into the next steps.
    code->clear();
  }

  // Two user profiles beside the templates.
  st->userProfiles = {
      ChatProfileDefaults::couples().copyWith({.id = "user_1", .name = "Our little corner"}),
      ChatProfileDefaults::justChat().copyWith({.id = "user_2", .name = "Just Chat 2"})};
  ++st->pageVersion;
  st->goToNext();
  failures += !shoot(&window, QStringLiteral("wizard-step-1"));
  // Choosing a template moves the wizard on by itself, so no goToNext() stands before the next
  // shot. at(2) needs at least three templates.
  st->onTemplateSelected(st->templates.at(2));
  failures += !shoot(&window, QStringLiteral("wizard-step-2"));
  // Back to the templates first: the editor is the other way on from there.
  st->goToPrevious();
  st->openProfileEditorForTemplate(st->templates.at(0));
  failures += !shoot(&window, QStringLiteral("wizard-step-3"));
  st->goToNext();
  if (w)
    if (auto* name = w->findChild<QLineEdit*>(QStringLiteral("WizardName")))
      name->setText(QStringLiteral("Weekend climbing"));
  failures += !shoot(&window, QStringLiteral("wizard-step-4"));
  st->goToNext();
  failures += !shoot(&window, QStringLiteral("wizard-step-5"));
  // The advanced profile form open beside the page's own switches: one share switch.
  if (w) {
    w->setAdvancedOpen(true);
    if (ChatProfileEditorFormW* form = w->editorForm()) form->setAllExpansion(true);
    failures += !shoot(&window, QStringLiteral("wizard-step-5-advanced"));
    // Closed again, so the next step starts from the plain page.
    w->setAdvancedOpen(false);
  }
  st->goToNext();
  failures += !shoot(&window, QStringLiteral("wizard-step-6"));

  // The details page with nothing to choose from.
  AppState::instance().resetConnectionState();
  // Two steps back lead from the last step to a page from which a quick create can start; after
  // its shot, one step back is enough for the second.
  st->goToPrevious();
  st->goToPrevious();
  st->onQuickCreateFromTemplate(st->templates.at(1));
  failures += !shoot(&window, QStringLiteral("wizard-no-orchestrators"));
  st->goToPrevious();
  st->onQuickCreateFromTemplate(st->templates.at(0));
  failures += !shoot(&window, QStringLiteral("wizard-no-pools"));

  // Leaving asks first.
  if (w) w->findChild<QToolButton*>(QStringLiteral("WizardClose"))->click();
  QAbstractButton* discard = nullptr;
  // Looks through the overlays anew on each try, since the question may open only after the click
  // has been handled. If it never comes, `discard` stays null and the click below is left out.
  waitFor([&] {
    for (ModalOverlay* o : ModalHost::open(&window))
      if (auto* b = o->content()->findChild<QAbstractButton*>(QStringLiteral("DialogYes")))
        discard = b;
    return discard != nullptr;
  });
  failures += !shoot(&window, QStringLiteral("wizard-discard"));
  if (discard) discard->click();
  // Returns only after the wizard has left the overlays, or the wait has given up.
  waitFor([&] { return wtourWizard(window) == nullptr; });
  return failures;
}
