" vesk-fmt from Vim: the buffer replaced by its formatted text, or untouched.
function! vesk#Format() abort
  let lines = getline(1, '$')
  let out = systemlist('vesk-fmt', lines)
  if v:shell_error
    echohl ErrorMsg
    for line in out
      echomsg substitute(line, '^<standard input>', expand('%'), '')
    endfor
    echohl None
    return
  endif
  if out ==# lines
    return
  endif
  let view = winsaveview()
  if len(out) < len(lines)
    silent execute 'keepjumps' (len(out) + 1) . ',$delete _'
  endif
  keepjumps call setline(1, out)
  call winrestview(view)
endfunction
