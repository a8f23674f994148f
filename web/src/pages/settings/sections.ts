// The settings page's sections, in the order the page shows them; the first is shown on
// opening. A section is one file exporting one SettingsSection: adding one is one line.

import { Sparkles } from "lucide-react";
import { aboutSection } from "./AboutSection";
import { approvalSection } from "./ApprovalSection";
import { contractSection } from "./ContractSection";
import { dataSection } from "./DataSection";
import type { SettingsSection } from "./frame";
import { gatewaySection } from "./GatewaySection";
import { generalSection } from "./GeneralSection";
import { githubSection } from "./GithubSection";
import { notReadySection } from "./NotReadySection";
import { companionSection } from "./PhoneSection";
import { securitySection } from "./SecuritySection";

export const settingsSections: SettingsSection[] = [
  approvalSection,
  notReadySection("assistant", "模型与 AI 助理", "API 助理模型与密钥", Sparkles, "API 助理"),
  gatewaySection,
  companionSection,
  contractSection,
  githubSection,
  securitySection,
  dataSection,
  generalSection,
  aboutSection,
];

