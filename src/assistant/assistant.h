#pragma once
// The API assistant's running state, owned by the application: the key typed in this run
// and the store behind it, the board of hand-overs with their threads, and how its calls
// reach the model. Two applications in one process never share any of it.

#include <chrono>
#include <stop_token>
#include <string>

#include "assistant/assistant_key.h"
#include "assistant/chat_client.h"
#include "assistant/manage.h"
#include "assistant/tasks.h"

namespace palimar::assistant {

struct AssistantOptions {
  // Must outlive the assistant.
  const KeyStore* key_store = &desktop_key_store();
  // Trusted beside the system's roots by the model calls (a test's loopback TLS stub).
  std::string extra_trust_anchor_pem;
  std::chrono::milliseconds chat_timeout{60000};
};

class Assistant {
 public:
  explicit Assistant(AssistantOptions options = {})
      : keys_(*options.key_store),
        anchor_(std::move(options.extra_trust_anchor_pem)),
        chat_timeout_(options.chat_timeout) {}
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  AssistantKeys& keys() { return keys_; }
  TaskBoard& tasks() { return tasks_; }
  // What every model call of this assistant goes through; valid while it lives.
  ChatEndpoint endpoint() const { return {keys_, anchor_, chat_timeout_}; }
  // chat_completion through the endpoint; a requested `stop` ends the wait for the answer.
  ChatFn chat(std::stop_token stop = {}) const {
    return
        [endpoint = endpoint(), stop](const store::Config& config, std::string_view system_prompt,
                                      const std::vector<AssistantMessage>& conversation) {
          return chat_completion(endpoint, config, system_prompt, conversation, stop);
        };
  }

 private:
  AssistantKeys keys_;
  const std::string anchor_;
  const std::chrono::milliseconds chat_timeout_;
  // Last: its threads call the model through the members above until they are joined.
  TaskBoard tasks_;
};

}  // namespace palimar::assistant
