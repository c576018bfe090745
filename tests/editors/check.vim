" Run by tests/editors/highlighting in Vim and in Neovim: the highlight
" groups of tokens.vsk against the table, = over indent.vsk against its
" formatted indentation, and format on save. Writes what is wrong to
" $VESK_FAILURES, one line each.
let s:here = expand('<sfile>:p:h')
let s:failures = []

" Highlighting.
execute 'edit' fnameescape(s:here . '/tokens.vsk')
if &filetype !=# 'vesk'
  call add(s:failures, 'tokens.vsk: filetype is "' . &filetype . '", not vesk')
endif
for row in readfile(s:here . '/highlight')
  if row =~# '^#' || row =~# '^\s*$'
    continue
  endif
  let [lnum, text, want] = split(row)[0 : 2]
  let col = stridx(getline(lnum), text) + 1
  let got = synIDattr(synID(str2nr(lnum), col, 1), 'name')
  if got ==# ''
    let got = '-'
  endif
  if got !=# want
    call add(s:failures, printf('tokens.vsk:%s:%d: %s is %s, not %s', lnum, col, text, got, want))
  endif
endfor
if &commentstring !=# '// %s' || &shiftwidth != 2 || !&expandtab || &formatprg !=# 'vesk-fmt'
  call add(s:failures, 'the file-type plugin did not set commentstring, shiftwidth, expandtab and formatprg')
endif

" Indentation: every line moved to column 0, then = over all of it.
execute 'edit' fnameescape(s:here . '/indent.vsk')
let s:want = getline(1, '$')
silent %s/^\s\+//e
silent normal! gg=G
let s:got = getline(1, '$')
for i in range(len(s:want))
  if get(s:got, i, '') !=# s:want[i]
    call add(s:failures, printf('indent.vsk:%d: = gives "%s", not "%s"', i + 1, get(s:got, i, ''), s:want[i]))
  endif
endfor
bwipeout!

" gq formats lines, at their indentation, and keeps those that do not parse.
enew
setfiletype vesk
call setline(1, ['fn f() -> Int {', '  let x=1;print( x );', '  let y = ;', '}'])
silent normal! 2Ggqq
silent normal! 4Ggqq
let s:want = ['fn f() -> Int {', '  let x = 1;', '  print(x);', '  let y = ;', '}']
if getline(1, '$') !=# s:want
  call add(s:failures, 'gq gives ' . string(getline(1, '$')) . ', not ' . string(s:want))
endif
bwipeout!

" Format on save, in the folder the driver was given.
let g:vesk_fmt_on_save = 1
for name in ['good.vsk', 'bad.vsk']
  execute 'edit' fnameescape($VESK_WORK . '/' . name)
  silent write
  bwipeout!
endfor

call writefile(s:failures, $VESK_FAILURES)
qall!
