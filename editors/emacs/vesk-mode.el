;;; vesk-mode.el --- Major mode for Vesk programs  -*- lexical-binding: t; -*-

;; Version: 0.1.0
;; Keywords: languages
;; Package-Requires: ((emacs "27.1"))

;;; Commentary:

;; Highlighting, "//" comments and indentation as vesk-fmt lays a program
;; out, for *.vsk files; `vesk-format-buffer' and `vesk-fmt-on-save-mode'
;; to format through vesk-fmt, leaving a buffer that does not parse as it
;; is; and vesk-lsp registered with Eglot.  Load it with
;;
;;   (require 'vesk-mode)
;;   (add-hook 'vesk-mode-hook #'vesk-fmt-on-save-mode)  ; to format on save

;;; Code:

(require 'subr-x)

(defgroup vesk nil
  "Vesk programs."
  :group 'languages
  :prefix "vesk-")

(defcustom vesk-fmt-command "vesk-fmt"
  "The formatter, run with the buffer on its standard input."
  :type 'string)

(defface vesk-number-face '((t :inherit font-lock-constant-face))
  "Face for integers.")

(defface vesk-escape-face '((t :inherit font-lock-regexp-grouping-backslash))
  "Face for escapes in strings.")

(defface vesk-operator-face '((t))
  "Face for operators.")

;; The lexer's keywords, the types a program may write and the builtin
;; functions; tests/unit/editors_test.cpp checks them against the sources.
(defconst vesk-keywords '("fn" "let" "return" "if" "else"))
(defconst vesk-constants '("true" "false" "null"))
(defconst vesk-types '("Int" "Bool" "String" "Void" "Request" "Response"))
(defconst vesk-builtins
  '("print" "parse_int" "to_string" "query" "method" "path" "text" "json"))

(defvar vesk-mode-syntax-table
  (let ((st (make-syntax-table)))
    (modify-syntax-entry ?/ ". 12" st)
    (modify-syntax-entry ?\n ">" st)
    (modify-syntax-entry ?\" "\"" st)
    (modify-syntax-entry ?\\ "\\" st)
    (modify-syntax-entry ?_ "_" st)
    (modify-syntax-entry ?' "." st)
    (dolist (c '(?+ ?- ?* ?% ?< ?> ?= ?! ?& ?| ??))
      (modify-syntax-entry c "." st))
    st)
  "Syntax table for `vesk-mode'.")

(defun vesk--escape-matcher (limit)
  "Find the next escape in a string before LIMIT."
  (let (found)
    (while (and (not found) (re-search-forward "\\\\[nrt\"\\\\]" limit t))
      (setq found (save-match-data (nth 3 (syntax-ppss (match-beginning 0))))))
    found))

(defconst vesk-font-lock-keywords
  `((,(regexp-opt vesk-keywords 'symbols) . font-lock-keyword-face)
    (,(regexp-opt vesk-constants 'symbols) . font-lock-constant-face)
    (,(regexp-opt vesk-types 'symbols) . font-lock-type-face)
    ;; A builtin is one only where it is called.
    (,(concat "\\(" (regexp-opt vesk-builtins 'symbols) "\\)[ \t]*(")
     1 font-lock-builtin-face)
    ("\\_<fn[ \t]+\\([A-Za-z_][A-Za-z0-9_]*\\)" 1 font-lock-function-name-face)
    ("\\_<[0-9]+\\_>" . 'vesk-number-face)
    ("==\\|!=\\|<=\\|>=\\|&&\\|||\\|->\\|\\?\\?\\|[-+*/%!<>=?]" . 'vesk-operator-face)
    (vesk--escape-matcher 0 'vesk-escape-face prepend))
  "Highlighting for `vesk-mode'.")

;;; Indentation: two columns for each block and each broken list, four more
;;; for the lines that continue a chain of operators, as vesk-fmt writes.

(defun vesk--line (n)
  "The text of line N."
  (save-excursion
    (goto-char (point-min))
    (forward-line (1- n))
    (buffer-substring-no-properties (line-beginning-position) (line-end-position))))

(defun vesk--code (n)
  "The code of line N: strings emptied, its comment and blanks cut off."
  (let ((s (replace-regexp-in-string "\"\\(?:[^\"\\\\]\\|\\\\.\\)*\"?" "\"\"" (vesk--line n) t t)))
    (string-trim (replace-regexp-in-string "//.*" "" s t t))))

(defun vesk--indentation (n)
  "The indentation of line N."
  (save-excursion
    (goto-char (point-min))
    (forward-line (1- n))
    (current-indentation)))

(defun vesk--prev-nonblank (n)
  "The line before N that is not blank, or 0."
  (let ((l (1- n)))
    (while (and (> l 0) (string-match-p "\\`[ \t]*\\'" (vesk--line l)))
      (setq l (1- l)))
    l))

(defun vesk--prev-code (n)
  "The line before N that holds code, or 0."
  (let ((l (vesk--prev-nonblank n)))
    (while (and (> l 0) (string= (vesk--code l) ""))
      (setq l (vesk--prev-nonblank l)))
    l))

(defun vesk--ends-in-operator (n)
  "Whether line N ends in a binary operator."
  (string-match-p "\\(?:&&\\|||\\|\\?\\?\\|[-+*/%<>=]\\)\\'" (vesk--code n)))

(defun vesk--brackets (n)
  "The brackets line N leaves open, innermost first, and those it closes.
The second is how many brackets of earlier lines it closes."
  (let ((open nil) (closed 0))
    (dolist (c (string-to-list (vesk--code n)))
      (cond ((memq c '(?\( ?{)) (push c open))
            ((memq c '(?\) ?})) (if open (pop open) (setq closed (1+ closed))))))
    (cons open closed)))

(defun vesk--opener (n k)
  "The line holding the opener of the K-th earlier bracket line N closes."
  (let ((depth k) (l n) (found nil))
    (while (not found)
      (setq l (vesk--prev-code l))
      (if (<= l 0)
          (setq found 1)
        (let ((b (vesk--brackets l)))
          (setq depth (- depth (length (car b))))
          (if (<= depth 0)
              (setq found l)
            (setq depth (+ depth (cdr b)))))))
    found))

(defun vesk--start (n)
  "Where the unit line N ends began.
That is back over the brackets it closes and the chain it continues."
  (let ((l n) (done nil))
    (while (not done)
      (let ((closed (cdr (vesk--brackets l))))
        (if (> closed 0)
            (setq l (vesk--opener l closed))
          (let ((p (vesk--prev-code l)))
            (if (and (> p 0) (vesk--ends-in-operator p))
                (setq l p)
              (setq done t))))))
    l))

(defun vesk-indentation-of (n)
  "The indentation vesk-fmt gives line N."
  (let ((p (vesk--prev-nonblank n))
        (first (and (string-match "\\`[ \t]*\\([)}]\\)" (vesk--line n))
                    (match-string 1 (vesk--line n)))))
    (cond
     ((= p 0) 0)
     ;; A closer goes back to its opener's line: ")" to its indentation, "}"
     ;; to that of the statement the block belongs to.
     (first
      (let ((o (vesk--opener n 1)))
        (vesk--indentation (if (string= first ")") o (vesk--start o)))))
     ((string= (vesk--code p) "") (vesk--indentation p))
     ((vesk--ends-in-operator p) (+ (vesk--indentation (vesk--start p)) 4))
     ((car (vesk--brackets p))
      (+ 2 (if (eq (car (car (vesk--brackets p))) ?\()
               (vesk--indentation p)
             (vesk--indentation (vesk--start p)))))
     (t (vesk--indentation (vesk--start p))))))

(defun vesk-indent-line ()
  "Indent the current line as vesk-fmt would."
  (interactive)
  (let ((col (save-excursion (vesk-indentation-of (line-number-at-pos))))
        (offset (- (current-column) (current-indentation))))
    (indent-line-to col)
    (when (> offset 0) (move-to-column (+ col offset)))))

;;; Formatting.

(defun vesk-format-buffer ()
  "Format the buffer with vesk-fmt; a buffer that does not parse is left as it is."
  (interactive)
  (let ((out (generate-new-buffer " *vesk-fmt*"))
        (err (make-temp-file "vesk-fmt"))
        (coding-system-for-read 'utf-8-unix)
        (coding-system-for-write 'utf-8-unix))
    (unwind-protect
        (if (eql 0 (call-process-region (point-min) (point-max) vesk-fmt-command
                                        nil (list out err) nil))
            (unless (= 0 (compare-buffer-substrings nil nil nil out nil nil))
              (replace-buffer-contents out))
          (message "%s" (replace-regexp-in-string
                         "^<standard input>" (or (buffer-file-name) (buffer-name))
                         (string-trim (with-temp-buffer
                                        (insert-file-contents err)
                                        (buffer-string)))
                         t t)))
      (kill-buffer out)
      (delete-file err))))

;;;###autoload
(define-minor-mode vesk-fmt-on-save-mode
  "Format the buffer with vesk-fmt before each save."
  :lighter " fmt"
  (if vesk-fmt-on-save-mode
      (add-hook 'before-save-hook #'vesk-format-buffer nil t)
    (remove-hook 'before-save-hook #'vesk-format-buffer t)))

;;;###autoload
(define-derived-mode vesk-mode prog-mode "Vesk"
  "Major mode for Vesk programs."
  :syntax-table vesk-mode-syntax-table
  (setq-local font-lock-defaults '(vesk-font-lock-keywords))
  (setq-local comment-start "// ")
  (setq-local comment-end "")
  (setq-local comment-start-skip "//+[ \t]*")
  (setq-local indent-line-function #'vesk-indent-line)
  (setq-local indent-tabs-mode nil)
  (setq-local tab-width 8)
  (setq-local electric-indent-chars (append '(?} ?\)) electric-indent-chars)))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.vsk\\'" . vesk-mode))

(defvar eglot-server-programs)
(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(vesk-mode "vesk-lsp")))

(provide 'vesk-mode)

;;; vesk-mode.el ends here
