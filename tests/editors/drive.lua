-- Drives Neovim's own LSP client against vesk-lsp as a user would: the
-- set-up under test is the init.lua, and app.vsk is the file opened.
local M = {}

-- Every wait is a poll bounded by this; only a hung server comes near it.
local LIMIT = 60000

-- Before init.lua: note how each server ends, so that a crash or an unclean
-- exit after shutdown shows.
function M.watch()
  _G.vesk_exits = {}
  local start_client = vim.lsp.start_client
  vim.lsp.start_client = function(config)
    local on_exit = config.on_exit
    config.on_exit = function(code, signal, id)
      table.insert(_G.vesk_exits, { code = code, signal = signal })
      if on_exit then on_exit(code, signal, id) end
    end
    return start_client(config)
  end
end

local failures = {}

local function report(line)
  io.stderr:write(line .. "\n")
end

local function fail(what, detail)
  table.insert(failures, what)
  report("FAIL " .. what .. (detail and (": " .. detail) or ""))
end

local function check(what, ok, detail)
  if ok then report("ok   " .. what) else fail(what, detail) end
  return ok
end

local function wait(cond)
  return (vim.wait(LIMIT, cond, 20))
end

local function vesk_client(buf)
  local clients = vim.lsp.get_clients and vim.lsp.get_clients({ bufnr = buf })
    or vim.lsp.buf_get_clients(buf)
  for _, c in pairs(clients) do
    if c.name == "vesk" then return c end
  end
end

-- The 0-based byte column of the first `word` on 1-based line `row`.
local function column(buf, row, word)
  local line = vim.api.nvim_buf_get_lines(buf, row - 1, row, true)[1]
  local s = line:find(word, 1, true)
  assert(s, word .. " not on line " .. row)
  return s - 1
end

local function floats()
  local found = {}
  for _, w in ipairs(vim.api.nvim_list_wins()) do
    if vim.api.nvim_win_get_config(w).relative ~= "" then table.insert(found, w) end
  end
  return found
end

local function lines(buf)
  return table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, true), "\n")
end

local function steps(buf)
  -- A start-up error in init.lua leaves its message here.
  check("init.lua loads", vim.v.errmsg == "", vim.v.errmsg)
  if not check("the file type", vim.bo[buf].filetype == "vesk", "got '" .. vim.bo[buf].filetype .. "'") then
    return
  end
  local client
  if not check("the client starts", wait(function()
    client = vesk_client(buf)
    return client ~= nil and client.initialized
  end)) then
    return
  end

  -- The fault is "count + true" on line 4, at the "+" (0-based 3, 15).
  local diags
  if check("a diagnostic for the fault", wait(function()
    diags = vim.diagnostic.get(buf)
    return #diags > 0
  end)) then
    local d = diags[1]
    check("the diagnostic's place, source and text",
      #diags == 1 and d.lnum == 3 and d.col == 15 and d.source == "type"
        and d.message == "expected Int, received Bool"
        and d.severity == vim.diagnostic.severity.ERROR,
      vim.inspect(diags))
  end

  -- Mended as typing would; the diagnostic goes.
  vim.api.nvim_buf_set_lines(buf, 3, 4, true, { "  return count + count;" })
  check("the diagnostic clears once mended", wait(function() return #vim.diagnostic.get(buf) == 0 end),
    vim.inspect(vim.diagnostic.get(buf)))

  -- "width" and "twice" on line 2 stand after an astral character, so a
  -- client and server that count columns differently miss them.
  vim.api.nvim_win_set_cursor(0, { 2, column(buf, 2, "width") })
  vim.lsp.buf.hover()
  local text
  if check("hover opens a window", wait(function() return #floats() > 0 end)) then
    local float = floats()[1]
    text = table.concat(vim.api.nvim_buf_get_lines(vim.api.nvim_win_get_buf(float), 0, -1, true), "\n")
    check("hover shows the type", text:find("width: Int", 1, true) ~= nil, text)
    vim.api.nvim_win_close(float, true)
  end

  vim.api.nvim_win_set_cursor(0, { 2, column(buf, 2, "twice") })
  vim.lsp.buf.definition()
  local want = { 3, column(buf, 3, "twice") }
  check("definition jumps to the function", wait(function()
    return vim.deep_equal(vim.api.nvim_win_get_cursor(0), want)
  end), vim.inspect(vim.api.nvim_win_get_cursor(0)))

  vim.api.nvim_win_set_cursor(0, { 4, column(buf, 4, "count") })
  local params = vim.lsp.util.make_position_params(0, client.offset_encoding)
  local replies = vim.lsp.buf_request_sync(buf, "textDocument/completion", params, LIMIT)
  local labels = {}
  for _, reply in pairs(replies or {}) do
    local result = reply.result or {}
    for _, item in ipairs(result.items or result) do labels[item.label] = true end
  end
  check("completion offers the parameter, the function and a builtin",
    labels.count and labels.twice and labels.to_string, vim.inspect(vim.tbl_keys(labels)))

  if not client.server_capabilities.renameProvider then
    report("skip rename: the server does not offer it")
  else
    vim.api.nvim_win_set_cursor(0, { 2, column(buf, 2, "width") })
    vim.lsp.buf.rename("size")
    local renamed = lines(buf):gsub("width", "size")
    check("rename changes the declaration and its use", wait(function() return lines(buf) == renamed end),
      lines(buf))
  end

  -- Every fault at once, and a warning beside them.
  vim.api.nvim_buf_set_lines(buf, 0, -1, true, {
    "fn helper(k: Int) -> Int {",
    "  let spare = 2;",
    "  return k;",
    "}",
    "print(helper(true));",
    "print(nope);",
  })
  local errors, warnings = {}, {}
  check("every fault and a warning", wait(function()
    errors = vim.diagnostic.get(buf, { severity = vim.diagnostic.severity.ERROR })
    warnings = vim.diagnostic.get(buf, { severity = vim.diagnostic.severity.WARN })
    return #errors == 2 and #warnings == 1
  end), vim.inspect(vim.diagnostic.get(buf)))
  table.sort(errors, function(a, b) return a.lnum < b.lnum end)
  check("the faults' places and texts", #errors == 2 and errors[1].lnum == 4 and errors[2].lnum == 5
    and errors[1].message == "expected Int, received Bool"
    and errors[2].message == "unknown variable nope; function values are not supported", vim.inspect(errors))
  check("the warning's place and code", #warnings == 1 and warnings[1].lnum == 1 and warnings[1].col == 6
    and (warnings[1].code == "W001" or (warnings[1].user_data and warnings[1].user_data.lsp
      and warnings[1].user_data.lsp.code == "W001")), vim.inspect(warnings))

  -- Rename with those faults elsewhere in the file.
  if client.server_capabilities.renameProvider then
    vim.api.nvim_win_set_cursor(0, { 1, column(buf, 1, "k:") })
    vim.lsp.buf.rename("key")
    check("rename goes on with a fault elsewhere", wait(function()
      return lines(buf):find("fn helper(key: Int)", 1, true) ~= nil and lines(buf):find("return key;", 1, true) ~= nil
    end), lines(buf))
  end

  -- The missing ";" is fixed from the end of its statement, the cursor
  -- there as an empty range, which is what Neovim 0.7 sends.
  vim.api.nvim_buf_set_lines(buf, 0, -1, true, { "let x = 1 // one", "", "print(x);" })
  check("the missing ; is reported at the next token", wait(function()
    local d = vim.diagnostic.get(buf)
    return #d == 1 and d[1].lnum == 2 and d[1].message == "expected ;, received identifier"
  end), vim.inspect(vim.diagnostic.get(buf)))
  vim.api.nvim_win_set_cursor(0, { 1, column(buf, 1, " //") })
  local range = vim.lsp.util.make_range_params()
  range.context = { diagnostics = vim.lsp.diagnostic.get_line_diagnostics(buf, 2) }
  local replies = vim.lsp.buf_request_sync(buf, "textDocument/codeAction", range, LIMIT)
  local action
  for _, reply in pairs(replies or {}) do
    for _, a in ipairs(reply.result or {}) do
      if a.title == 'Add ";"' then action = a end
    end
  end
  if check("the ; fix is offered at the statement's end", action ~= nil, vim.inspect(replies)) then
    vim.lsp.util.apply_workspace_edit(action.edit, client.offset_encoding)
    check("the fix puts the ; at the statement's end",
      vim.api.nvim_buf_get_lines(buf, 0, 1, true)[1] == "let x = 1; // one", lines(buf))
    check("the fault clears once fixed", wait(function() return #vim.diagnostic.get(buf) == 0 end),
      vim.inspect(vim.diagnostic.get(buf)))
  end

  -- A second file joins the running server rather than going without one.
  vim.fn.writefile({ 'let n: Int = "one";' }, "other.vsk")
  vim.cmd("edit other.vsk")
  local other = vim.api.nvim_get_current_buf()
  check("a second file is served by the same server", wait(function()
    local c = vesk_client(other)
    return c ~= nil and c.id == client.id and #vim.diagnostic.get(other) == 1
  end), vim.inspect(vim.diagnostic.get(other)))

  vim.lsp.stop_client(client.id)
  check("the server ends cleanly at shutdown", wait(function() return #_G.vesk_exits > 0 end)
    and _G.vesk_exits[1].code == 0 and _G.vesk_exits[1].signal == 0, vim.inspect(_G.vesk_exits))
end

-- After start-up, with app.vsk open: runs the steps and quits with their verdict.
function M.run()
  local ok, err = pcall(steps, vim.api.nvim_get_current_buf())
  if not ok then fail("the driver", err) end
  if #failures > 0 then
    vim.cmd("cquit 1")
  end
  vim.cmd("qall!")
end

return M
