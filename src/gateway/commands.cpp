#include "gateway/commands.h"

#include <algorithm>

#include "gateway/gateway_service.h"
#include "gateway/hijack_state.h"
#include "gateway/llm_call_log.h"
#include "gateway/takeover.h"
#include "store/config.h"

namespace palimar::gateway {

namespace {

constexpr size_t kSnapshotCalls = 30;

Result<OrderedJson> status_answer(const Result<HijackStatus>& status) {
  PALIMAR_TRY(status);
  return hijack_status_json(*status);
}

}  // namespace

Result<OrderedJson> gateway_status_command(const GatewayService& gateway) {
  return gateway_status_json(gateway.status());
}

Result<OrderedJson> gateway_restart_command(GatewayService& gateway) {
  auto status = gateway.restart();
  PALIMAR_TRY(status);
  return gateway_status_json(*status);
}

Result<OrderedJson> gateway_hijack_status_command() { return hijack_status_json(hijack_status()); }

Result<OrderedJson> gateway_hijack_enable_command(GatewayService& gateway,
                                                  std::optional<uint16_t> port) {
  const uint16_t requested = port.value_or(store::load_config().gateway_port);
  uint16_t served = requested;
  if (gateway.running()) {
    served = gateway.current_port();
  } else {
    auto started = gateway.start(requested);
    PALIMAR_TRY(started);
    served = *started;
  }
  // The settings must name the port that answers, or the agents' calls would go nowhere.
  return status_answer(apply_gateway_hijack(served));
}

Result<OrderedJson> gateway_hijack_disable_command() {
  return status_answer(restore_hijacked_configs());
}

OrderedJson gateway_hijack_snapshot() { return hijack_status_json(hijack_status()); }

OrderedJson gateway_calls_snapshot() {
  const LlmCallList calls = load_llm_calls();
  // Only the newest few are shown: order pointers, never copies of the whole log.
  std::vector<const LlmCall*> order;
  order.reserve(calls->size());
  for (const LlmCall& c : *calls) order.push_back(&c);
  const size_t keep = std::min(order.size(), kSnapshotCalls);
  const auto newer = [](const LlmCall* a, const LlmCall* b) { return a->timestamp > b->timestamp; };
  // Equal stamps keep file order, as a stable sort of the whole list would.
  std::stable_sort(order.begin(), order.end(), newer);
  OrderedJson out = OrderedJson::array();
  for (size_t i = 0; i < keep; ++i) out.push_back(llm_call_to_json(*order[i]));
  return out;
}

void run_gateway_startup(GatewayService& gateway) {
  gateway.start_at_startup();
  check_hijack_at_startup(gateway);
}

}  // namespace palimar::gateway
