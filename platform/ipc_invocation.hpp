// One IPC call as the host hands it to the command dispatcher, and the one-shot answer channel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace vennart {

// Answers one call once. Copies share the call; the first answer wins and later ones are dropped. When the
// last copy goes away unanswered the call is rejected, so that no caller waits forever on a lost task.
class IpcResolver {
  public:
    // Receives the answer: `resolved` false means rejected; `json` is the answer's JSON text.
    using Sink = std::function<void(bool resolved, std::string json)>;

    IpcResolver() = default;
    explicit IpcResolver(Sink sink);

    void resolve(std::string json) { answer(true, std::move(json)); }
    void reject(std::string json) { answer(false, std::move(json)); }
    bool answered() const;

  private:
    void answer(bool resolved, std::string json);

    struct State;
    std::shared_ptr<State> state_;
};

struct IpcInvocation {
    // The name exactly as sent; compared byte for byte.
    std::string command;
    // The argument object ({} for an empty body). A value that is not an object has no members.
    boost::json::value args;
    // The body was not JSON: every argument lookup then fails as the shell's bytes-payload refusal.
    bool bytes_payload = false;
    // A key that the argument object gives twice somewhere, as the keys from the argument object down to
    // it: the call is refused before any command runs, since the parsed `args` keeps only one of them.
    std::optional<std::vector<std::string>> duplicate_key;
    IpcResolver resolver;
};

// Starts the named command and answers true, consuming the invocation; answers false for a name that is no
// command, leaving the invocation to the caller.
using IpcHandler = std::function<bool(IpcInvocation&)>;

}  // namespace vennart
