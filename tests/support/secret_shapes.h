#pragma once
// Realistic texts of every secret shape the redaction knows, shared by the tests of the
// redaction itself and of every text that passes through it.

#include <string>
#include <vector>

namespace palimar::testing {

struct SecretShape {
  const char* kind;
  std::string text;
};

inline std::vector<SecretShape> secret_shapes() {
  return {
      {"github fine-grained token",
       "github_pat_11ABCDE2Y0aBcDeFgHiJkL_mNoPqRsTuVwXyZ0123456789abcdefghijKLMNOPQRSTUVWXYZ01"},
      {"github classic token", "ghp_" + std::string("aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1eF3hJ5")},
      {"github oauth token", "gho_" + std::string("Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0FeDcBa")},
      {"github refresh token", "ghr_" + std::string("1234567890abcdefghijABCDEFGHIJ")},
      {"anthropic key", "sk-ant-api03-Ab_cD-eF0gH1iJ2kL3mN4oP5qR6sT7uV8wX9yZ-_AA"},
      {"openai project key",
       "sk-proj-Ab3_xY-9Qw2ErTy_UiOp-AsDfGhJkL_1234567890-ZxCvBnMqWeRtY_uIoPaSdF"},
      {"openai service-account key", "sk-svcacct-Qm7_Zx-2Vb8nM3kL9pO0iU_yT6rE5wQ4"},
      {"openai admin key", "sk-admin-Hj7_Kl-8Mn9Bv0Cx1Zl2Kj3Hg4Fd5Sa6"},
      {"openai secret key", "sk-" + std::string("T3BlbkFJabcdefghijklmnopqrstuvwxyz012345")},
      {"stripe live key", "sk_live_" + std::string("51HxYzAbCdEfGhIjKlMnOpQr")},
      {"aws access key id", "AKIAIOSFODNN7EXAMPLE"},
      {"slack bot token", "xoxb-1234567890-0987654321-AbCdEfGhIjKlMnOpQrSt"},
  };
}

}  // namespace palimar::testing
