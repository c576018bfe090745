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

" For 'formatexpr': gq on lines runs them through vesk-fmt, at the first
" one's indentation, and leaves them as they are when they do not parse on
" their own ('formatprg' alone would put the message in their place).
" Wrapping while typing stays Vim's.
function! vesk#FormatExpr() abort
  if mode() =~# '[iR]'
    return 1
  endif
  let first = v:lnum
  let last = v:lnum + v:count - 1
  let lines = getline(first, last)
  let out = systemlist('vesk-fmt', lines)
  if v:shell_error
    echohl ErrorMsg
    for line in out
      echomsg line
    endfor
    echohl None
    return 0
  endif
  let pad = repeat(' ', indent(first))
  call map(out, 'v:val ==# "" ? v:val : pad . v:val')
  if out !=# lines
    silent execute 'keepjumps' first . ',' . last . 'delete _'
    call append(first - 1, out)
  endif
  return 0
endfunction
