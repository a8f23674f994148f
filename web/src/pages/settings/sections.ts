// The settings page's sections, in the order the page shows them; the first is shown on
// opening. A section is one file exporting one SettingsSection: adding one is one line.

import { aboutSection } from "./AboutSection";
import { approvalSection } from "./ApprovalSection";
import { assistantSection } from "./AssistantSection";
import { contractSection } from "./ContractSection";
import { dataSection } from "./DataSection";
import type { SettingsSection } from "./frame";
import { gatewaySection } from "./GatewaySection";
import { generalSection } from "./GeneralSection";
import { githubSection } from "./GithubSection";
import { companionSection } from "./PhoneSection";
import { securitySection } from "./SecuritySection";

export const settingsSections: SettingsSection[] = [
  approvalSection,
  assistantSection,
  gatewaySection,
  companionSection,
  contractSection,
  githubSection,
  securitySection,
  dataSection,
  generalSection,
  aboutSection,
];

