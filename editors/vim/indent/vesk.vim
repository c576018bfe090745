" Vim indent file for Vesk: = indents as vesk-fmt does. Two spaces for each
" block and each broken list, four more for the lines that continue a chain
" of operators after one that ends in an operator.
if exists('b:did_indent')
  finish
endif
let b:did_indent = 1

setlocal indentexpr=GetVeskIndent(v:lnum)
setlocal indentkeys=0{,0},0),!^F,o,O,e
setlocal nolisp nosmartindent nocindent autoindent
let b:undo_indent = 'setlocal indentexpr< indentkeys< lisp< smartindent< cindent< autoindent<'

if exists('*GetVeskIndent')
  finish
endif

" The code of a line: strings emptied, its comment and blanks cut off.
function! s:Code(lnum) abort
  let s = substitute(getline(a:lnum), '"\%([^"\\]\|\\.\)*"\?', '""', 'g')
  return trim(substitute(s, '//.*$', '', ''))
endfunction

" The line before lnum that holds code, or 0.
function! s:PrevCode(lnum) abort
  let l = prevnonblank(a:lnum - 1)
  while l > 0 && s:Code(l) ==# ''
    let l = prevnonblank(l - 1)
  endwhile
  return l
endfunction

function! s:EndsInOperator(lnum) abort
  return s:Code(a:lnum) =~# '\%(&&\|||\|??\|[-+*/%<>=]\)$'
endfunction

" The brackets a line leaves open and those it closes of earlier lines.
function! s:Brackets(lnum) abort
  let open = []
  let closed = 0
  for c in split(substitute(s:Code(a:lnum), '[^(){}]', '', 'g'), '\zs')
    if c ==# '(' || c ==# '{'
      call add(open, c)
    elseif empty(open)
      let closed += 1
    else
      call remove(open, -1)
    endif
  endfor
  return [open, closed]
endfunction

" The line holding the opener of the n-th bracket that lnum closes of
" earlier lines.
function! s:Opener(lnum, n) abort
  let depth = a:n
  let l = a:lnum
  while l > 1
    let l = s:PrevCode(l)
    if l == 0
      return 1
    endif
    let [open, closed] = s:Brackets(l)
    let depth -= len(open)
    if depth <= 0
      return l
    endif
    let depth += closed
  endwhile
  return 1
endfunction

" Where the unit lnum ends began: back over the brackets it closes and the
" lines of the chain it continues.
function! s:Start(lnum) abort
  let l = a:lnum
  while 1
    let closed = s:Brackets(l)[1]
    if closed > 0
      let l = s:Opener(l, closed)
      continue
    endif
    let p = s:PrevCode(l)
    if p > 0 && s:EndsInOperator(p)
      let l = p
      continue
    endif
    return l
  endwhile
endfunction

function! GetVeskIndent(lnum) abort
  let line = getline(a:lnum)
  let p = prevnonblank(a:lnum - 1)
  if p == 0
    return 0
  endif
  " A closer goes back to its opener's line: ")" to its indentation, "}" to
  " that of the statement the block belongs to.
  let first = matchstr(line, '^\s*\zs[)}]')
  if first !=# ''
    let o = s:Opener(a:lnum, 1)
    return indent(first ==# ')' ? o : s:Start(o))
  endif
  if s:Code(p) ==# ''
    return indent(p)
  endif
  " A chain continues four columns in from where it began.
  if s:EndsInOperator(p)
    return indent(s:Start(p)) + 2 * shiftwidth()
  endif
  " A list indents from its opener's line, a block from its statement's.
  let open = s:Brackets(p)[0]
  if !empty(open)
    return (open[-1] ==# '(' ? indent(p) : indent(s:Start(p))) + shiftwidth()
  endif
  return indent(s:Start(p))
endfunction
