" Vesk programs: "//" comments, two spaces of indentation, vesk-fmt for gq.
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

setlocal commentstring=//\ %s
setlocal comments=://
setlocal formatoptions-=t formatoptions+=croql
setlocal expandtab shiftwidth=2 softtabstop=2 tabstop=8
" gq formats the lines through vesk-fmt: 'formatexpr', which takes
" precedence, does so and keeps lines that do not parse as they are.
setlocal formatprg=vesk-fmt
setlocal formatexpr=vesk#FormatExpr()
setlocal suffixesadd=.vsk

let b:undo_ftplugin = 'setlocal commentstring< comments< formatoptions< expandtab< shiftwidth<'
      \ . ' softtabstop< tabstop< formatprg< formatexpr< suffixesadd<'

" :VeskFmt formats the buffer through vesk-fmt, in place; a text that does
" not parse is left as it is and vesk-fmt's message shown. With
" g:vesk_fmt_on_save set, each write formats first.
command! -buffer -bar VeskFmt call vesk#Format()
augroup vesk_fmt
  autocmd! * <buffer>
  autocmd BufWritePre <buffer> if get(g:, 'vesk_fmt_on_save', 0) | call vesk#Format() | endif
augroup END
let b:undo_ftplugin .= ' | delcommand VeskFmt | execute "autocmd! vesk_fmt * <buffer>"'
