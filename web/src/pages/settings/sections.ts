// The settings page's sections, in the order the page shows them; the first is shown on
// opening. A section is one file exporting one SettingsSection: adding one is one line.

import { Cloud, Smartphone, Sparkles } from "lucide-react";
import { aboutSection } from "./AboutSection";
import { approvalSection } from "./ApprovalSection";
import { contractSection } from "./ContractSection";
import { dataSection } from "./DataSection";
import type { SettingsSection } from "./frame";
import { gatewaySection } from "./GatewaySection";
import { generalSection } from "./GeneralSection";
import { notReadySection } from "./NotReadySection";
import { securitySection } from "./SecuritySection";

export const settingsSections: SettingsSection[] = [
  approvalSection,
  notReadySection("assistant", "模型与 AI 助理", "API 助理模型与密钥", Sparkles, "API 助理"),
  gatewaySection,
  notReadySection("companion", "手机与配对", "加密配对、每设备密钥与吊销", Smartphone, "手机伴侣与配对"),
  contractSection,
  notReadySection("github", "GitHub 与同步", "登录方式、账本同步与跨设备拉取", Cloud, "GitHub 与账本同步"),
  securitySection,
  dataSection,
  generalSection,
  aboutSection,
];

