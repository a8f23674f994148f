// The records the pages read from the native side. Fields are optional where older
// data or partial answers may leave them out; the pages fall back to empty values.

export interface Attachment {
  name: string;
  path: string;
  mime?: string;
  size?: number;
  kind?: string;
}

export interface ContractFileStatus {
  agentId: string;
  agentName: string;
  file: string;
  exists: boolean;
  injected: boolean;
  outdated: boolean;
  /** A start marker without its end: injection, upgrade and removal skip the file. */
  unpaired?: boolean;
}

export interface Project {
  id: string;
  name: string;
  path: string;
  addedAt?: string;
  agents?: string[];
  executorAgent?: string;
  /** The agent "run" would start now, as the native side resolves it. */
  executorId?: string;
  executorName?: string;
  alias?: string;
  note?: string;
  allowContainer?: boolean;
  guardDisabled?: boolean;
  entryCount?: number;
  lastSummary?: string;
  lastActivity?: string;
  lastAgent?: string;
  lastAgentId?: string;
  currentVersion?: string;
  isGit?: boolean;
  branch?: string;
  dirty?: boolean;
  injected?: ContractFileStatus[];
  pendingProposals?: number;
  guardInstalled?: boolean;
  guardState?: string;
  /** What the guard does not cover and why; empty when it covers the project. */
  guardNote?: string;
  containerWarning?: string;
  containerBlocked?: boolean;
  agentHints?: string[];
  remote?: string;
  briefExists?: boolean;
  tokens?: number;
  tokenSessions?: number;
  // Part of the folder is not watched: the user's inotify watches ran out.
  watchLimited?: boolean;
}

export interface LedgerEntry {
  id: string;
  kind: string;
  timestamp: string;
  project?: string;
  agent?: string;
  summary?: string;
  message?: string;
  content?: string;
  versionTag?: string;
  changeScale?: { lines: number; files: number } | null;
  filesTouched?: string[];
  nextStep?: string;
  attachments?: Attachment[];
  todoId?: string;
  status?: string;
  source?: string;
  dependsOn?: string[];
  [key: string]: unknown;
}

export interface Todo {
  id: string;
  content: string;
  project: string;
  status: string;
  attachments?: Attachment[];
  createdAt?: string;
  updatedAt?: string;
  source?: string;
  supervised?: boolean;
  executorAgent?: string;
  /** The agent "run" would start now; empty when none can be started. */
  executorId?: string;
  executorName?: string;
  dependsOn?: string[];
  /** The todos it depends on that are not done yet. */
  blockedBy?: string[];
  ready?: boolean;
  attempts?: number;
  lastError?: string;
  dispatchStage?: string;
  dispatchAgent?: string;
  dispatchAt?: string;
  [key: string]: unknown;
}

export interface DetectedAgent {
  id: string;
  name: string;
  vendor?: string;
  region?: string;
  category?: string;
  installed: boolean;
  evidence?: unknown;
  command?: string;
  instructionFile?: string;
  supportsHooks?: boolean;
  description?: string;
}

export interface UsageRow {
  projectId?: string;
  project: string;
  totalTokens: number;
  gatewayTokens?: number;
  nativeTokens?: number;
  calls?: number;
  nativeCalls?: number;
  unobservedCalls?: number;
  estimatedCalls?: number;
  inputTokens?: number;
  outputTokens?: number;
  agents?: { agent: string; tokens: number }[];
  series?: UsageDay[];
  lastAt?: string;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
  [key: string]: unknown;
}

export interface UsageDay {
  date: string;
  tokens: number;
  calls: number;
}

export interface UsageReport {
  projects: UsageRow[];
  providers: string[];
  models: string[];
  /** The working-time rows over the same days. */
  timing?: ProjectTiming[];
  /** Each registered project's local session tokens over the same days. */
  local?: LocalTokens[];
}

export interface LocalTokens {
  projectId: string;
  tokens: number;
  sessions: number;
}

/** One gateway call of the snapshot's newest calls. */
export interface GatewayCall {
  callId?: string;
  timestamp?: string;
  agent?: string;
  provider?: string;
  model?: string;
  inputTokens?: number;
  outputTokens?: number;
  totalTokens?: number;
  estimated?: boolean;
  observed?: boolean;
  status?: number;
}

export interface TodoUsage {
  todoId: string;
  tokens: number;
  calls?: number;
  lastAt?: string;
}

export interface SearchHit {
  kind: string;
  title: string;
  subtitle: string;
  project: string;
  sessionId: string;
  agentId: string;
  source: string;
  projectId: string;
  todoId: string;
  entryId: string;
}

export interface ProjectTiming {
  projectId?: string;
  project: string;
  todayMinutes?: number;
  sessionMinutes?: number;
  ledgerMinutes?: number;
  avgMinutes?: number;
  sessionCount?: number;
  openTodos?: number;
  doingTodos?: number;
  doneTodos?: number;
  lastDoneAt?: string;
  lastMinutes?: number;
  lastSessionAt?: string;
  [key: string]: unknown;
}

export interface DashboardStats {
  totalProjects: number;
  totalEntries: number;
  entriesLast7d: number;
  pendingProposals: number;
  securityEvents?: number;
  installedAgents?: number;
  todayMinutes?: number;
}

export interface Snapshot {
  projects: Project[];
  agents: DetectedAgent[];
  entries: LedgerEntry[];
  proposals: Record<string, unknown>[];
  todos: Todo[];
  stats: DashboardStats;
  config: Config;
  ledgerPath: string;
  usage: UsageRow[];
  timing: ProjectTiming[];
  gatewayHijack?: Partial<HijackStatus>;
  taskUsage?: TodoUsage[];
  gatewayCalls?: GatewayCall[];
  chatRuns?: ChatRun[];
  skills?: SkillView[];
  [key: string]: unknown;
}

export interface ProjectFileHit {
  path: string;
  relative: string;
  projectName: string;
}
export interface ProjectCandidate {
  path: string;
  name: string;
  source: string;
  markers: string[];
  isGit: boolean;
  registered: boolean;
}
export interface PushResult {
  ok: boolean;
  message: string;
}
export interface SecretHit {
  rule: string;
  file: string;
  line: number;
  preview: string;
}
export interface SecretScanReport {
  files: number;
  lines: number;
  hits: SecretHit[];
  clean: boolean;
  scannedAt?: string;
  /** Part of the change could not be read: not a pass, whatever the hits say. */
  incomplete?: boolean;
  incompleteReason?: string;
}
export interface GuardState {
  action: string;
  project: string;
  hookPath: string;
  message: string;
}
export interface CommitInfo {
  hash: string;
  short: string;
  subject: string;
  author: string;
  date: string;
}
export interface ClaudeGuardResult {
  settingsPath?: string;
  installed: boolean;
  message: string;
}
export interface AclStatus {
  protected: boolean;
  detail: string;
}
export interface InjectionRecord {
  action: string;
  [key: string]: unknown;
}
export interface Device {
  id: string;
  name: string;
  paired: boolean;
  revoked: boolean;
  lastSeenAt: number;
  lastPeer?: string;
  scopes?: string[];
  createdAt?: number;
  expiresAt?: number;
}
/** What the clean-up of old instruction-file backups removed. */
export interface BackupCleanup {
  removed: number;
  freed: number;
}
export interface CleanupItem {
  label: string;
  path: string;
  size: number;
  removed: boolean;
  note: string;
}
/** What the clean-up of build artifacts removed, and what it left and why. */
export interface CleanupReport extends BackupCleanup {
  notes: string[];
  items: CleanupItem[];
}
export interface HistoryEntry {
  name: string;
  original: string;
  createdAt: string;
  size: number;
}
export interface Permissions {
  read: boolean;
  manage: boolean;
  execute: boolean;
  git: boolean;
}
export interface UpdateInfo {
  current: string;
  latest: string;
  hasUpdate: boolean;
  url: string;
  notes: string;
  publishedAt: string;
  assetUrl: string;
  sha256: string;
  assetName: string;
}
export interface AppInfo {
  version: string;
  agentCount?: number;
  backupCount?: number;
  backupSize?: number;
  dataSize?: number;
  dataDir?: string;
  [key: string]: unknown;
}
export interface AgentSession {
  id: string;
  agentId: string;
  agent: string;
  title: string;
  project: string;
  cwd: string;
  updatedAt: string;
  messageCount: number;
  source: string;
  tokens: number;
}
/** config.json: the program answers every key; the pages' drafts hold some of them. */
export interface Config {
  autoAllowMaxLines?: number;
  autoAllowMaxFiles?: number;
  splitAboveLines?: number;
  splitAboveFiles?: number;
  maxCommitsPerHour?: number;
  blockPush?: boolean;
  watchWorkspace?: boolean;
  backupKeep?: number;
  autoCommit?: boolean;
  autoRegisterSessionProjects?: boolean;
  assistantEnabled?: boolean;
  assistantBaseUrl?: string;
  assistantModel?: string;
  gatewayEnabled?: boolean;
  gatewayPort?: number;
  gatewayOpenaiUpstream?: string;
  gatewayAnthropicUpstream?: string;
  companionEnabled?: boolean;
  companionPort?: number;
  companionLan?: boolean;
  relayEnabled?: boolean;
  relayHost?: string;
  relayUser?: string;
  relayKey?: string;
  relayRemotePort?: number;
  relayPublicUrl?: string;
  relayOfficial?: boolean;
  meshUrl?: string;
  relayRemoteUrl?: string;
  relayRemoteBase?: string;
  widgetMini?: boolean;
  // The settings pages read and write keys by name.
  [key: string]: unknown;
}
export interface GithubStatus {
  tokenSet: boolean;
  tokenHint: string;
  syncRepo: string;
  login: string;
  mode: "gh" | "token" | "";
  ghAvailable: boolean;
  ghLogin: string;
}
export interface GithubRepoCheck {
  fullName: string;
  private: boolean;
  hasCode: boolean;
  hasLedger: boolean;
  hint: string;
}
export interface GithubCommit {
  sha: string;
  short: string;
  message: string;
  author: string;
  date: string;
  url?: string;
}
export interface GithubIssue {
  number: number;
  title: string;
  state: string;
  user: string;
  url?: string;
  isPr: boolean;
  updatedAt: string;
}
export interface GithubRepoView {
  owner: string;
  repo: string;
  url?: string;
  stars: number;
  defaultBranch: string;
  openIssues: number;
  commits: GithubCommit[];
  issues: GithubIssue[];
  pulls: GithubIssue[];
  fetchedAt: string;
}
export interface ChatRun {
  runId: string;
  agentId: string;
  sessionId: string;
  text: string;
  prompt: string;
  remote: boolean;
}

export interface AssistantStatus {
  enabled: boolean;
  keyPresent: boolean;
  baseUrl: string;
  model: string;
  detail: string;
  keySource: "memory" | "keyring" | "env" | "local" | "none" | string;
}

export interface AssistantAction {
  tool: string;
  summary: string;
  ok: boolean;
}

export interface ManageResult {
  reply: string;
  thinking: string[];
  actions: AssistantAction[];
}

/** One message of a conversation with the assistant, as the assistant's commands take it. */
export interface AssistantMessage {
  role: string;
  content: string;
  attachments?: Attachment[];
}

export interface AssistantTask {
  id: string;
  todoId: string;
  project: string;
  content: string;
  agent: string;
  stage: string;
  message: string;
  startedAt: string;
  updatedAt: string;
}
export interface CompanionStatus {
  running: boolean;
  port: number;
  lan: boolean;
  urls: string[];
}
export interface PairingInfo {
  deviceId: string;
  deviceName: string;
  secret: string;
  expiresAt: number;
  urls: string[];
  qrPayload: string;
  qrSvg: string;
}
export interface RelayStatus {
  enabled: boolean;
  running: boolean;
  host: string;
  user: string;
  remotePort: number;
  localPort: number;
  publicUrl: string;
  detail: string;
  official: boolean;
}
export interface RemoteRelayStatus {
  connected?: boolean;
  url?: string;
  detail?: string;
}

/** The outcome of a decision on a proposal, or of handing it to its agent. */
export interface CommitOutcome {
  ok: boolean;
  message: string;
  commitHash: string;
}

export interface GatewayStatus {
  running: boolean;
  port: number;
  openaiBase: string;
  anthropicBase: string;
  openaiUpstream: string;
  anthropicUpstream: string;
  requestsToday: number;
  tokensToday: number;
  estimatedToday: number;
  detail: string;
}

/** Whether the agents' settings point at the gateway, and which files and entries do. */
export interface HijackStatus {
  enabled: boolean;
  files: string[];
  entries: number;
}

export interface SessionMessage {
  role: string;
  text: string;
}

export interface ModelChoice {
  value: string;
  label: string;
  description: string;
}

/** The models an agent's session can switch to, and the one it uses. */
export interface SessionModelOptions {
  agentId: string;
  current: string;
  selected: string;
  models: ModelChoice[];
  note: string;
  editable: boolean;
}

export interface SkillFile {
  name: string;
  path: string;
  isDir?: boolean;
  size: number;
}

export interface SkillView {
  id: string;
  name: string;
  description: string;
  triggers: string;
  agents: string[];
  content: string;
  path: string;
  updatedAt: string;
  files: SkillFile[];
}

/** The persona and skills a todo's agent is started with. */
export interface TaskPersona {
  content: string;
  skillIds: string[];
}

export interface PersonaFileEntry {
  name: string;
  path: string;
  kind: string;
  size: number;
  modified: string;
}

export interface PersonaPoolView {
  id: string;
  name: string;
  dir: string;
  files: PersonaFileEntry[];
  agents: string[];
}
