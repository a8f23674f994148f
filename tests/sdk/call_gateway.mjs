// Calls the gateway with the official OpenAI and Anthropic clients, streamed and not,
// and prints what each call received as one JSON object.
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';

const gateway = process.env.PALIMAR_GATEWAY;
const headers = { 'x-palimar-project': 'SDK Project' };
const openai = new OpenAI({ apiKey: 'sk-test', baseURL: `${gateway}/v1`, defaultHeaders: headers, maxRetries: 0 });
const anthropic = new Anthropic({ apiKey: 'sk-ant-test', baseURL: gateway, defaultHeaders: headers, maxRetries: 0 });

const out = {};
const chat = await openai.chat.completions.create({ model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }] });
out.chat = { text: chat.choices[0].message.content, usage: chat.usage };

const chatStream = await openai.chat.completions.create({
  model: 'gpt-test',
  messages: [{ role: 'user', content: 'hi' }],
  stream: true,
});
let streamed = '';
let streamUsage = null;
for await (const chunk of chatStream) {
  if (chunk.choices[0]?.delta?.content) streamed += chunk.choices[0].delta.content;
  if (chunk.usage) streamUsage = chunk.usage;
}
out.chatStream = { text: streamed, usage: streamUsage };

const message = await anthropic.messages.create({
  model: 'claude-test',
  max_tokens: 16,
  messages: [{ role: 'user', content: 'hi' }],
});
out.message = { text: message.content[0].text, usage: message.usage };

const stream = anthropic.messages.stream({ model: 'claude-test', max_tokens: 16, messages: [{ role: 'user', content: 'hi' }] });
let text = '';
stream.on('text', (t) => { text += t; });
const final = await stream.finalMessage();
out.messageStream = { text, usage: final.usage };

process.stdout.write(JSON.stringify(out));
