#pragma once
// Pairing and managing phones: a new device gets a random id and secret and a 30-minute
// window, shown as a QR code that carries everything the phone needs; rotation gives a
// device a new secret; revocation deletes it; the device list prunes dead records.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "companion/delegate.h"

namespace palimar::companion {

inline constexpr int64_t kPairingWindowMs = 1800000;

class Companion;

// The answers of the commands, as the page reads them.
OrderedJson companion_status_command(const Companion& companion);
// The server comes back acting through `desktop`.
Result<OrderedJson> companion_restart_command(Companion& companion,
                                              std::shared_ptr<CompanionDelegate> desktop);
OrderedJson companion_devices_command(Companion& companion);
Result<OrderedJson> companion_pair_device_command(
    Companion& companion, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& scopes, const std::optional<std::string>& mode);
Result<OrderedJson> companion_rotate_device_command(Companion& companion, const std::string& id,
                                                    const std::optional<std::string>& mode);
Status revoke_device(Companion& companion, const std::string& id);

// The PairingInfo of a device: the payload text and its QR code as SVG.
Result<OrderedJson> build_pairing_info(const std::string& id, const std::string& name,
                                       const std::string& secret, int64_t expires_at,
                                       const std::vector<std::string>& urls);
// The QR code of the text as an SVG document, or the encoder's error.
Result<std::string> qr_svg(std::string_view text);

}  // namespace palimar::companion
