// OpenAI-compatible endpoints the settings offer with one click; the last two are local
// servers on 127.0.0.1, which need no key.

export interface ProviderPreset {
  name: string;
  base: string;
  model: string;
}

export const settingsPresets: ProviderPreset[] = [
  { name: "OpenAI", base: "https://api.openai.com/v1", model: "gpt-4o-mini" },
  { name: "DeepSeek", base: "https://api.deepseek.com/v1", model: "deepseek-chat" },
  { name: "Kimi", base: "https://api.moonshot.cn/v1", model: "moonshot-v1-8k" },
  { name: "通义千问", base: "https://dashscope.aliyuncs.com/compatible-mode/v1", model: "qwen-plus" },
  { name: "智谱 GLM", base: "https://open.bigmodel.cn/api/paas/v4", model: "glm-4-flash" },
  { name: "OpenRouter", base: "https://openrouter.ai/api/v1", model: "openai/gpt-4o-mini" },
  { name: "硅基流动", base: "https://api.siliconflow.cn/v1", model: "Qwen/Qwen2.5-7B-Instruct" },
  { name: "xAI Grok", base: "https://api.x.ai/v1", model: "grok-2-latest" },
  { name: "Gemini", base: "https://generativelanguage.googleapis.com/v1beta/openai", model: "gemini-2.0-flash" },
  { name: "火山方舟", base: "https://ark.cn-beijing.volces.com/api/v3", model: "doubao-1-5-pro-32k-250115" },
  { name: "腾讯混元", base: "https://api.hunyuan.cloud.tencent.com/v1", model: "hunyuan-turbo" },
  { name: "百度千帆", base: "https://qianfan.baidubce.com/v2", model: "ernie-4.0-8k-latest" },
  { name: "MiniMax", base: "https://api.minimax.chat/v1", model: "MiniMax-Text-01" },
  { name: "Groq", base: "https://api.groq.com/openai/v1", model: "llama-3.3-70b-versatile" },
  { name: "Mistral", base: "https://api.mistral.ai/v1", model: "mistral-large-latest" },
  { name: "Ollama", base: "http://127.0.0.1:11434/v1", model: "qwen2.5:7b" },
  { name: "LM Studio", base: "http://127.0.0.1:1234/v1", model: "local-model" },
];

const pageNames = ["OpenAI", "DeepSeek", "Kimi", "通义千问", "智谱 GLM", "OpenRouter", "xAI Grok", "Ollama"];
export const pagePresets: ProviderPreset[] = pageNames.map((n) => settingsPresets.find((p) => p.name === n)!);

/** The settings as one text independent of key order, to tell changed settings from the same ones sent again. */
export function configKey(config: Record<string, unknown> | undefined): string {
  const c = config ?? {};
  return JSON.stringify(c, Object.keys(c).sort());
}
