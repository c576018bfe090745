" Vesk programs are *.vsk files.
autocmd BufNewFile,BufRead *.vsk setfiletype vesk
