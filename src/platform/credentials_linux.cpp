/*
 * Reads, stores and deletes secrets through libsecret's blocking calls. Each entry is addressed by
 * the schema and two attributes, service and account, so the three functions must pass the same
 * pair to meet the same entry. A GError left by a call becomes the returned error's text in
 * take_error.
 */
#include "platform/credentials.h"

#include <libsecret/secret.h>

namespace palimar::platform {
namespace {

const SecretSchema* schema() {
  // Static, since callers get a pointer to it. The entry with a null name ends the attribute list.
  static const SecretSchema s = {"com.ostrand.ruduzered.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership: the message is copied before the GError is freed. A null error, as when a store
// answers false without one, gives the fallback text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<std::optional<std::string>> read_credential(std::string_view account) {
  // libsecret wants null-terminated strings, which a string_view does not promise.
  const std::string service(kCredentialService);
  const std::string name(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                              "account", name.c_str(), nullptr);
  // A null secret means no entry only when no error was set, so the error is looked at first.
  if (error) return make_error(take_error(error));
  if (!secret) return std::optional<std::string>();
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

Status store_credential(std::string_view account, std::string_view secret) {
  const std::string service(kCredentialService);
  const std::string name(account);
  const std::string value(secret);
  const std::string label = "Palimar: " + name;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &error, "service",
                                                 service.c_str(), "account", name.c_str(), nullptr);
  if (error || !ok) return make_error(take_error(error));
  return {};
}

Status delete_credential(std::string_view account) {
  const std::string service(kCredentialService);
  const std::string name(account);
  GError* error = nullptr;
  // The boolean result is ignored: it is also false when nothing matched.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                             name.c_str(), nullptr);
  if (error) return make_error(take_error(error));
  return {};
}

}  // namespace palimar::platform
