" Vim syntax file for Vesk programs. The word lists are the lexer's keywords,
" the types a program may write and the builtin functions, in that order;
" tests/unit/editors_test.cpp checks them against the sources.
if exists('b:current_syntax')
  finish
endif

syn keyword veskKeyword fn let return
syn keyword veskConditional if else
syn keyword veskConstant true false null
syn keyword veskType Int Bool String Void Request Response
" A builtin is one only where it is called.
syn match veskBuiltin "\<\%(print\|parse_int\|to_string\|query\|method\|path\|text\|json\)\ze\s*("

" The name a function declaration gives.
syn match veskFunction "\%(\<fn\s\+\)\@<=\h\w*"

syn match veskNumber "\<\d\+\>"
syn match veskOperator "==\|!=\|<=\|>=\|&&\|||\|->\|??\|[-+*/%!<>=?]"

" A string ends at its quote or, unclosed, at the end of its line.
syn region veskString start=+"+ skip=+\\\\\|\\"+ end=+"+ end=+$+ contains=veskEscape,veskBadEscape oneline
syn match veskBadEscape +\\.\?+ contained
syn match veskEscape +\\[nrt"\\]+ contained

" After the operators, so that "//" starts a comment rather than a division.
syn keyword veskTodo TODO FIXME XXX contained
syn match veskComment "//.*$" contains=veskTodo,@Spell

hi def link veskKeyword Keyword
hi def link veskConditional Conditional
hi def link veskConstant Constant
hi def link veskType Type
hi def link veskBuiltin Function
hi def link veskFunction Function
hi def link veskNumber Number
hi def link veskOperator Operator
hi def link veskString String
hi def link veskEscape SpecialChar
hi def link veskBadEscape Error
hi def link veskTodo Todo
hi def link veskComment Comment

let b:current_syntax = 'vesk'
