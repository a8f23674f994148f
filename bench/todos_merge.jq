# The todo merge in jq, for timing beside derive_todos: ledger lines on the input,
# todos.json as $states. Times are compared as texts (the data uses one fixed format).
def statusok: . == "open" or . == "doing" or . == "done" or . == "failed";
($states[0]) as $st
| reduce inputs as $e ({todos: [], idx: {}};
    (($e.type // $e.kind) // "agent_record") as $k
    | if $e.trusted == false then .
      elif $k == "todo" then
        (if .idx[$e.id] == null then .idx[$e.id] = (.todos | length) else . end)
        | .todos += [{id: $e.id, project: ($e.project // ""), content: ($e.summary // ""),
                      attachments: ($e.attachments // []), status: "open",
                      createdAt: ($e.timestamp // ""), updatedAt: ($e.timestamp // ""),
                      source: (if $e.agent == "Palimar" then "user" else "agent" end),
                      supervised: false, executorAgent: "", dependsOn: ($e.dependsOn // []),
                      blockedBy: [], ready: false, attempts: 0, lastError: "",
                      dispatchStage: "", dispatchAgent: "", dispatchAt: ""}]
      elif $k == "todo_update" and (($e.todoId // "") != "") and (($e.status // "") | statusok)
           and .idx[$e.todoId] != null then
        .todos[.idx[$e.todoId]] |= (.status = $e.status | .updatedAt = $e.timestamp | .source = "agent")
      else . end)
| .todos
| map(. as $t | $st[$t.id] as $s
    | if $s == null then .
      else ($s.updatedAt >= $t.updatedAt) as $newer
        | (if $newer and ($s.status | statusok) then .status = $s.status | .supervised = ($s.supervised and $s.status != "done") else . end)
        | (if ($s.content | test("^\\s*$")) then . else .content = $s.content end)
        | (if ($s.dependsOn | length) > 0 then .dependsOn = $s.dependsOn else . end)
        | .attempts = ([.attempts, $s.attempts] | max)
        | (if ($s.lastError | test("^\\s*$")) then . else .lastError = $s.lastError end)
        | (if ($s.dispatchStage | test("^\\s*$")) then . else .dispatchStage = $s.dispatchStage | .dispatchAgent = $s.dispatchAgent | .dispatchAt = $s.dispatchAt end)
        | (if $newer then .updatedAt = $s.updatedAt | .source = "user" else . end)
      end)
| (reduce .[] as $t ({}; .[$t.id] = $t.status)) as $status
| map(.blockedBy = [.dependsOn[] as $d | select($status[$d] != "done") | $d]
      | .ready = (.status == "open" and (.blockedBy | length) == 0))
| sort_by(.createdAt) | reverse
| sort_by([(if .status == "doing" or .status == "failed" then 0 elif .status == "open" then 1 else 2 end),
           (if .ready then 0 else 1 end)])
