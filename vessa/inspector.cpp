/*
 * Answers a debug tool's requests about registered boxes and posts their changes as events. The
 * state is one per thread: the registrations in order, plus one change subscription per listed
 * box. The first registerBox installs the request handlers; a request then runs from its handler
 * through runAction to a VessaConnect action, and its result or exception becomes the response.
 * Changes flow only after listBoxes has subscribed to a box, and unregisterBox ends that. Boxes
 * are held weakly, so being registered does not keep one alive.
 */
#include "vessa/inspector.h"

#include "vessa/binary_io.h"
#include "vessa/errors.h"
#include "vessa/logger.h"

#ifdef VESSA_DEV_BUILD
#include <map>
#include <utility>

#include "vessa/debug_service.h"
#endif

namespace vessa {

InspectorFrame InspectorFrame::fromFrame(const Frame& frame) {
  return {frame.key, frame.value, frame.lazy, frame.deleted};
}

InspectorFrame InspectorFrame::copyWith(Value newValue) const {
  return {key, std::move(newValue), lazy, deleted};
}

Value InspectorFrame::toJson() const {
  Map m;
  m.set("key", key.toValue());
  m.set("value", value);
  m.set("lazy", lazy);
  m.set("deleted", deleted);
  return m;
}

#ifdef VESSA_DEV_BUILD

namespace {

constexpr const char* kPrefix = "ext.vessa.";
constexpr ConnectAction kActions[] = {ConnectAction::listBoxes, ConnectAction::getBoxFrames,
                                      ConnectAction::loadValue};

struct Registration {
  std::string name;
  std::weak_ptr<InspectableBox> box;
  // Only compared, never dereferenced, so it still identifies the box when the weak pointer can no
  // longer be locked.
  const InspectableBox* identity = nullptr;
};

struct Subscription {
  std::weak_ptr<InspectableBox> box;
  ChangeNotifier::Subscription id = 0;
};

struct ConnectState {
  std::vector<Registration> boxes;  // registration order
  std::map<std::string, Subscription> subscriptions;
  bool handlersRegistered = false;

  ConnectState() { DebugService::instance(); }  // made first, so it is destroyed last

  // The pointer leads into the vector, so it is good only until a registration is added or erased.
  Registration* find(const std::string& name) {
    for (auto& r : boxes)
      if (r.name == name) return &r;
    return nullptr;
  }
};

// Each thread gets its own state on first use; a box registered on one thread is not found from
// another.
ConnectState& state() {
  static thread_local ConnectState s;
  return s;
}

void post(ConnectEvent event, const Value& payload) {
  DebugService::instance().postEvent(connectEventKind(event), toJsonText(payload));
}

Value nameMap(const std::string& name) {
  Map m;
  m.set("name", name);
  return m;
}

// The reference points into `args` and lives no longer than that map.
const std::string& textArgument(const Map& args, const char* name) {
  const Value* v = args.find(name);
  if (!v) throw VessaError(std::string("Missing argument \"") + name + "\".");
  if (!v->isText()) throw VessaError(std::string("Argument \"") + name + "\" must be a text.");
  return v->asText();
}

// Null both for a name not registered and for a box already destroyed. Otherwise the shared
// pointer keeps the box alive while the request runs.
std::shared_ptr<InspectableBox> registeredBox(const Map& args) {
  Registration* r = state().find(textArgument(args, "name"));
  return r ? r->box.lock() : nullptr;
}

Value runAction(ConnectAction action, const Map& args) {
  switch (action) {
    case ConnectAction::listBoxes:
      return VessaConnect::listBoxes();
    case ConnectAction::getBoxFrames:
      return VessaConnect::getBoxFrames(args);
    case ConnectAction::loadValue:
      return VessaConnect::loadValue(args);
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return Value();
}

void registerHandlers() {
  for (ConnectAction action : kActions) {
    DebugService::instance().registerExtension(
        connectActionMethod(action), [action](const std::string&, const DebugParams& params) {
          try {
            // A request without "args" runs with an empty map: enough for listBoxes, while
            // getBoxFrames then answers with the error for the missing "name".
            Map args;
            if (auto it = params.find("args"); it != params.end()) {
              Value decoded = parseJsonText(it->second);
              if (!decoded.isMap()) throw VessaError("The arguments must be a JSON object.");
              args = decoded.asMap();
            }
            Map answer;
            answer.set("result", runAction(action, args));
            return DebugResponse::success(toJsonText(answer));
          } catch (const std::exception& e) {
            return DebugResponse::error(DebugService::kExtensionError, e.what());
          }
        });
  }
}

}  // namespace

std::string connectEventName(ConnectEvent event) {
  switch (event) {
    case ConnectEvent::boxRegistered:
      return "boxRegistered";
    case ConnectEvent::boxUnregistered:
      return "boxUnregistered";
    case ConnectEvent::boxEvent:
      return "boxEvent";
  }
  return {};
}

std::string connectActionName(ConnectAction action) {
  switch (action) {
    case ConnectAction::listBoxes:
      return "listBoxes";
    case ConnectAction::getBoxFrames:
      return "getBoxFrames";
    case ConnectAction::loadValue:
      return "loadValue";
  }
  return {};
}

std::string toString(ConnectEvent event) { return "ConnectEvent." + connectEventName(event); }
std::string toString(ConnectAction action) { return "ConnectAction." + connectActionName(action); }
std::string connectEventKind(ConnectEvent event) { return kPrefix + connectEventName(event); }
std::string connectActionMethod(ConnectAction action) {
  return kPrefix + connectActionName(action);
}

Value BoxEventPayload::toJson() const {
  Map m;
  m.set("box", box);
  m.set("frame", frame.toJson());
  return m;
}

void VessaConnect::touch() { state(); }

void VessaConnect::registerBox(const std::shared_ptr<InspectableBox>& box) {
  ConnectState& s = state();
  const std::string& name = box->name();
  if (s.find(name)) return;
  if (!s.handlersRegistered) {
    registerHandlers();
    s.handlersRegistered = true;
  }
  // Stored before the event is posted, so whoever reacts to the event by listing the boxes finds
  // this one.
  s.boxes.push_back({name, box, box.get()});
  post(ConnectEvent::boxRegistered, nameMap(name));
}

void VessaConnect::unregisterBox(const InspectableBox& box) {
  ConnectState& s = state();
  const std::string& name = box.name();
  Registration* r = s.find(name);
  // A second box opened under a taken name was never registered; closing it must not drop the
  // first one's entry.
  if (!r || r->identity != &box) return;
  // `name` belongs to the box, not to the registration, so it stays readable after this; `r` does
  // not.
  std::erase_if(s.boxes, [&](const Registration& e) { return e.identity == &box; });
  if (auto it = s.subscriptions.find(name); it != s.subscriptions.end()) {
    Subscription sub = it->second;
    // The entry is copied out and erased before unwatch is called, so the state no longer holds
    // the subscription while the box's code runs.
    s.subscriptions.erase(it);
    if (auto b = sub.box.lock()) b->unwatch(sub.id);
  }
  post(ConnectEvent::boxUnregistered, nameMap(name));
}

Value VessaConnect::listBoxes() {
  ConnectState& s = state();
  List names;
  for (const Registration& r : s.boxes) {
    names.push_back(r.name);
    // Keeps repeated listBoxes requests from adding listeners; with two, each change would be
    // posted twice.
    if (s.subscriptions.count(r.name)) continue;
    auto box = r.box.lock();
    if (!box) continue;
    // The listener outlives this loop and the registration may move within the vector, so it
    // captures its own copy of the name. It captures no shared pointer to the box, which would
    // keep the box alive.
    std::string name = r.name;
    const TypeRegistry* registry = &box->typeRegistry();
    auto id = box->watch([name, registry](const BoxEvent& event) {
      Bytes encoded;
      // An exception here would escape into the box's change notification; instead the change is
      // logged and no event is posted for it.
      try {
        encoded = writeValue(*registry, event.value);
      } catch (const std::exception& e) {
        Logger::log("Store inspector: cannot encode a change of box \"" + name + "\": " + e.what());
        return;
      }
      BoxEventPayload payload{name, {event.key, Value(std::move(encoded)), false, event.deleted}};
      post(ConnectEvent::boxEvent, payload.toJson());
    });
    s.subscriptions[r.name] = {box, id};
  }
  return names;
}

// An unknown box gives an empty list, not an error. Lazy frames are not loaded: their null value
// is encoded as it stands, and loadValue fetches the real one.
Value VessaConnect::getBoxFrames(const Map& args) {
  auto box = registeredBox(args);
  List frames;
  if (!box) return frames;
  const TypeRegistry& registry = box->typeRegistry();
  for (const InspectorFrame& f : box->getFrames())
    frames.push_back(f.copyWith(writeValue(registry, f.value)).toJson());
  return frames;
}

Value VessaConnect::loadValue(const Map& args) {
  auto box = registeredBox(args);
  const Value* key = args.find("key");
  // Tested before the box, so a request without a key is an error even for an unknown box, whereas
  // a complete request for an unknown box answers null.
  if (!key) throw VessaError("Missing argument \"key\".");
  if (!box) return Value();
  return writeValue(box->typeRegistry(), box->loadValue(Key::fromValue(*key)));
}

Bytes VessaConnect::writeValue(const TypeRegistry& registry, const Value& value) {
  RawObjectWriter writer(registry);
  writer.write(value);
  auto bytes = writer.toBytes();
  return Bytes(bytes.begin(), bytes.end());
}

#endif  // VESSA_DEV_BUILD

}  // namespace vessa
