// A store root over a fresh temporary directory, on a file layer that can be made to fail,
// and a small stored record type with its adapter.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faulty_files.h"
#include "vessa/backend_manager.h"
#include "vessa/binary_io.h"
#include "vessa/file_access.h"
#include "vessa/vessa_impl.h"
#include "vessa/vessa_object.h"

namespace vessa::testing {

// A stored record with one text field.
class Note : public VessaObject {
 public:
  static constexpr const char* kTypeName = "Note";
  explicit Note(std::string t = {}) : text(std::move(t)) {}
  std::string text;
  std::string toString() const override { return "Note(" + text + ")"; }
};

class NoteAdapter : public TypeAdapter {
 public:
  int typeId() const override { return 7; }
  Value read(BinaryReader& reader) const override {
    return Value(std::make_shared<Note>(reader.readString()));
  }
  void write(BinaryWriter& writer, const Value& value) const override {
    writer.writeString(value.object<Note>()->text);
  }
};

// A second record type, for element-type checks.
class Tag : public VessaObject {
 public:
  static constexpr const char* kTypeName = "Tag";
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    char tmpl[] = "/tmp/vessa-store-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root = std::make_unique<VessaImpl>();
    root->init(dir, std::make_unique<BackendManager>(files));
    root->registerAdapter<Note>(std::make_shared<NoteAdapter>());
  }
  ~StoreTest() override {
    root.reset();
    std::filesystem::remove_all(dir);
  }

  // A second root over the same directory (as a later run of the program would have).
  std::unique_ptr<VessaImpl> freshRoot(bool withAdapter = true) {
    auto r = std::make_unique<VessaImpl>();
    r->init(dir);
    if (withAdapter) r->registerAdapter<Note>(std::make_shared<NoteAdapter>());
    return r;
  }

  std::string file(const std::string& name) const { return dir + "/" + name; }
  int64_t fileSize(const std::string& name) const {
    return static_cast<int64_t>(std::filesystem::file_size(file(name)));
  }
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::string dir;
  FaultyFiles files;
  std::unique_ptr<VessaImpl> root;
};

// Runs `f` and answers the message of the VessaError it throws ("" when it throws none).
template <typename F>
std::string vessaErrorOf(F f) {
  try {
    f();
  } catch (const VessaError& e) {
    return e.message();
  }
  return "";
}

}  // namespace vessa::testing
