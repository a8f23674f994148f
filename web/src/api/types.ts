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
  [key: string]: unknown;
}

export interface Todo {
  id: string;
  content: string;
  project: string;
  status: string;
  attachments?: Attachment[];
  executorAgent?: string;
  /** The agent "run" would start now; empty when none can be started. */
  executorId?: string;
  executorName?: string;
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
  config: Record<string, unknown>;
  ledgerPath: string;
  usage: UsageRow[];
  timing: ProjectTiming[];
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
export interface CommitRecord {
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
export interface CleanupReport {
  removed: number;
  freed: number;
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
export type Config = Record<string, unknown>;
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
