#!/usr/bin/env bash
# Shows the agent manager end to end without any outside service: a scripted
# OpenAI-compatible endpoint on 127.0.0.1 answers with three actions (list_projects,
# write_file and a fetch_url of 127.0.0.1), palimar-uihost runs the real dispatcher under
# a temp HOME, and assistant_manage is called in read mode. Prints the ManageResult and
# the ledger line it wrote.
#
#   scripts/assistant-demo.sh [build-dir]     (default: build, configured with BUILD_TESTING=ON)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
uihost=$build/palimar-uihost
[[ -x $uihost ]] || uihost=$(find "$build" -name palimar-uihost -type f -perm -u+x | head -n1)
[[ -x $uihost ]] || { echo "palimar-uihost not found under $build (build with -DBUILD_TESTING=ON)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
unset PALIMAR_API_KEY
mkdir -p "$HOME/demo-project"

# The scripted model: round one asks for three tools, round two answers in prose.
cat >"$work/stub.py" <<'PY'
import http.server, json, sys
rounds = {"n": 0}
class Stub(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        rounds["n"] += 1
        if rounds["n"] == 1:
            content = json.dumps({"thinking": ["先看登记的项目"], "reply": "我看了项目。",
                "actions": [{"tool": "list_projects", "args": {}},
                            {"tool": "write_file", "args": {"path": "~/note.txt", "content": "x"}},
                            {"tool": "fetch_url", "args": {"url": "http://127.0.0.1:%d/" % self.server.server_port}}]},
                ensure_ascii=False)
        else:
            content = json.dumps({"reply": "只读模式下写文件和抓取被拒绝了；项目列表已给出。", "actions": []}, ensure_ascii=False)
        body = json.dumps({"choices": [{"message": {"content": content}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
srv = http.server.HTTPServer(("127.0.0.1", 0), Stub)
print(srv.server_port, flush=True)
srv.serve_forever()
PY
python3 "$work/stub.py" >"$work/stub.port" &
pids+=("$!")
for _ in $(seq 100); do [[ -s $work/stub.port ]] && break; sleep 0.1; done
read -r stub_port <"$work/stub.port"

coproc HOST { exec "$uihost" --port 0; }
pids+=("$HOST_PID")
read -r _ base token <&"${HOST[0]}"

invoke() {  # command, JSON body
  curl -sS --fail-with-body -X POST "${base}__bridge/invoke/$1?label=main" \
    -H "X-Palimar-Token: $token" -H "Content-Type: application/json" --data-binary "$2"
}

invoke add_project "{\"path\":\"$HOME/demo-project\"}" >/dev/null
# The settings are read afresh at every use: point the assistant at the stub.
python3 - "$HOME/.ostrand/config.json" "$stub_port" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
c = json.load(open(path, encoding="utf-8"))
c.update(assistantEnabled=True, assistantBaseUrl="http://127.0.0.1:%s/v1" % port, assistantModel="demo")
json.dump(c, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY

echo "== ManageResult (mode read) =="
invoke assistant_manage '{"messages":[{"role":"user","content":"列出项目，写个笔记，再抓一下本机页面"}],"mode":"read"}' |
  python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin), ensure_ascii=False, indent=2))'
echo "== ledger line =="
grep '"agent_record"' "$HOME/.ostrand/ledger.jsonl"
