// The attachment picker on the fake background port: a started application state, a shown
// window, a scripted file picker, the sheet's callbacks recorded, and helpers that answer the
// worker's preparation and thumbnail requests.
#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/attachment_picker_sheet_w.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widgetz/animation_controller.h"
#include "core/bloc/msg_data_ui.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/ui_utilz/fake_platform_services.h"

namespace picker_test {

// Feeds picked files into an attachment sheet, records what the sheet hands back and plays the
// worker's part by replying to its commands. The calls have an order: openSheet first, then add,
// which uses the open sheet, then answerPrepare or answerThumbs for the commands this produced.
// Replies are matched by command id, and the ids already replied to are remembered, so the
// answering helpers can be called again and again. The helpers pump the event loop, so a test can
// check results straight after them.
struct SendCall {
  std::vector<std::string> paths, names;
  std::optional<std::string> text;
  AttachmentExportOptions options;
  std::optional<std::string> package;
};

// Without a thumbnail the key is left out altogether instead of being stored as an empty value.
inline vessa::Map preparedItem(const std::string& path, std::optional<std::string> thumb) {
  vessa::Map item;
  item[vessa::Value("sourcePath")] = vessa::Value(path);
  if (thumb) item[vessa::Value("thumbCuid")] = vessa::Value(*thumb);
  return item;
}

// Encodes a real 8 by 8 picture, so code that decodes the thumbnail gets valid PNG data.
inline vessa::Bytes pngBytes() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return vessa::Bytes(data.begin(), data.end());
}

class PickerFixture : public vornel_test::AppStateFixture {
 public:
  PickerFixture() {
    AnimationController::setZeroLength(true);
    // The default clock is a static pointer to this fixture's clock, so the destructor sets it
    // back to null before the clock goes.
    AnimationController::setDefaultClock(&clock);
    GlobalUIAlert::setClock(clock);
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // The channel comes from the snapshot given to runInit, so this lookup has to follow it.
    channel = state().connectionState.getChannelByDbid(1);
    PlatformServices::instance().filePicker = filePicker;
    window->resize(420, 900);
    window->show();
  }
  ~PickerFixture() override {
    // The sheet goes first, while its window and the recording callbacks still exist.
    closeSheet();
    window.reset();
    vornel_test::pumpEvents();
    PlatformServices::instance().filePicker.reset();
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  }

  AttachmentPickerSheetW* openSheet() {
    // At most one sheet is open at a time. The recorded calls and sends are not cleared, so they
    // run on across sheets.
    closeSheet();
    sheet = new AttachmentPickerSheetW(
        channel,
        [this](std::vector<std::string> paths, std::vector<std::string> names,
               std::optional<std::string> text, AttachmentExportOptions options,
               std::optional<std::string> package) {
          // Each send adds one entry here and one to sends: calls keeps the order among the
          // callbacks, sends keeps the arguments.
          calls.push_back("send");
          sends.push_back(
              {std::move(paths), std::move(names), std::move(text), options, std::move(package)});
        },
        [this] { calls.push_back("close"); },
        [this](bool on) { calls.push_back(on ? "selection:true" : "selection:false"); },
        window.get());
    sheet->setGeometry(0, 0, 400, 880);
    sheet->show();
    vornel_test::pumpEvents();
    return sheet;
  }
  void closeSheet() {
    // Deleting null does nothing, so this also works when no sheet is open.
    delete sheet;
    sheet = nullptr;
    vornel_test::pumpEvents();
  }

  // Adds picked files (name, size) at "/picked/<name>" and waits until the request went out.
  std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> add(
      const std::vector<std::pair<std::string, int64_t>>& files, AttachmentPickerMode mode) {
    std::vector<PickedFile> picked;
    for (const auto& [name, size] : files) {
      PickedFile f;
      // The name "a.png" becomes "/picked/a.png", so two files of the same name share one path.
      f.path = QString::fromStdString("/picked/" + name);
      f.name = QString::fromStdString(name);
      f.size = size;
      picked.push_back(std::move(f));
    }
    auto run = vornel_test::startTask(sheet->addFilePickerResults(std::move(picked), mode));
    vornel_test::pumpEvents();
    return run;
  }

  std::vector<vessa::Map> unanswered(const std::string& className) {
    vornel_test::pumpEvents();
    std::vector<vessa::Map> out;
    // The worker's record also holds commands that were already replied to, hence the filter by
    // id. The result is a copy, so replying while looping over it is fine.
    for (const auto& c : worker().commandsOf(className))
      if (!answered.count(commandId(c))) out.push_back(c);
    return out;
  }
  // Answers every open preparation: each file gets the thumbnail id `thumb(path)` (none: no
  // item for it).
  void answerPrepare(const std::function<std::optional<std::string>(const std::string&)>& thumb,
                     std::optional<std::string> message = std::nullopt) {
    for (const auto& c : unanswered("PrepareAttachmentsCmd")) {
      const auto cmd = PrepareAttachmentsCmd::fromMap(c);
      std::vector<vessa::Map> items;
      for (const auto& path : cmd.files)
        if (const auto t = thumb(path)) items.push_back(preparedItem(path, *t));
      answered.insert(cmd.id);
      // The reply reports success even when items are left out: a file that failed shows only by
      // its absence from the list.
      worker().reply(PrepareAttachmentsResult(cmd.id, true, cmd.package, items, message));
    }
    vornel_test::pumpEvents();
  }
  void answerPrepareAll() {
    // For "/picked/a.png" the thumbnail id is "thumb:/picked/a.png".
    answerPrepare([](const std::string& path) { return "thumb:" + path; });
  }
  // Answers every open thumbnail load with what `bytes(thumbId)` gives.
  void answerThumbs(const std::function<std::optional<vessa::Bytes>(const std::string&)>& bytes) {
    for (const auto& c : unanswered("LoadAttachmentThumbnailCmd")) {
      const auto cmd = LoadAttachmentThumbnailCmd::fromMap(c);
      answered.insert(cmd.id);
      // A thumbnail that can't be had is still a successful reply, only without bytes.
      worker().reply(LoadAttachmentThumbnailResult(cmd.id, true, bytes(cmd.thumb)));
    }
    vornel_test::pumpEvents();
  }

  // Matches a whole alert line, prefix included, not a part of one.
  bool alerted(const QString& line) const { return GlobalUIAlert::alertList.contains(line); }

  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  std::shared_ptr<vornel_test::FakeFilePicker> filePicker =
      std::make_shared<vornel_test::FakeFilePicker>();
  ChannelStateUIPtr channel;
  // Owned by the fixture: closeSheet deletes it and sets it to null.
  AttachmentPickerSheetW* sheet = nullptr;
  std::vector<std::string> calls;
  std::vector<SendCall> sends;
  // Holds the ids of both command kinds, so it relies on ids being distinct across them.
  std::set<int64_t> answered;
};

}  // namespace picker_test
