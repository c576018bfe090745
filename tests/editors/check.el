;;; check.el --- vesk-mode's faces, indentation and format on save  -*- lexical-binding: t; -*-
;; Run by tests/editors/highlighting: the faces of tokens.vsk against the
;; table, indent-region over indent.vsk against its formatted indentation,
;; and format on save. Writes what is wrong to $VESK_FAILURES, one line each.

(require 'vesk-mode)

(let* ((here (file-name-directory load-file-name))
       (failures nil)
       (fail (lambda (fmt &rest args) (push (apply #'format fmt args) failures))))
  ;; Faces.
  (with-current-buffer (find-file-noselect (expand-file-name "tokens.vsk" here))
    (unless (eq major-mode 'vesk-mode)
      (funcall fail "tokens.vsk: the mode is %s, not vesk-mode" major-mode))
    (font-lock-ensure)
    (with-temp-buffer
      (insert-file-contents (expand-file-name "highlight" here))
      (dolist (row (split-string (buffer-string) "\n" t))
        (unless (string-prefix-p "#" row)
          (let* ((fields (split-string row " " t))
                 (line (string-to-number (nth 0 fields)))
                 (text (nth 1 fields))
                 (want (nth 3 fields))
                 pos got)
            (with-current-buffer (get-file-buffer (expand-file-name "tokens.vsk" here))
              (goto-char (point-min))
              (forward-line (1- line))
              (setq pos (search-forward text (line-end-position) t))
              (setq got (and pos (get-text-property (- pos (length text)) 'face))))
            (unless (if (string= want "-")
                        (null got)
                      (memq (intern want) (if (listp got) got (list got))))
              (funcall fail "tokens.vsk:%d: %s has %S, not %s" line text got want))))))
    (unless (and (string= comment-start "// ") (not indent-tabs-mode))
      (funcall fail "vesk-mode did not set comment-start and indent-tabs-mode")))
  ;; Indentation: every line moved to column 0, then indent-region.
  (let* ((file (expand-file-name "indent.vsk" here))
         (want (with-temp-buffer (insert-file-contents file) (buffer-string))))
    (with-temp-buffer
      (insert want)
      (vesk-mode)
      (goto-char (point-min))
      (while (re-search-forward "^[ \t]+" nil t) (replace-match ""))
      (let ((inhibit-message t)) (indent-region (point-min) (point-max)))
      (let ((got (split-string (buffer-string) "\n"))
            (lines (split-string want "\n"))
            (n 1))
        (while lines
          (unless (equal (car got) (car lines))
            (funcall fail "indent.vsk:%d: indent-region gives %S, not %S" n (car got) (car lines)))
          (setq lines (cdr lines) got (cdr got) n (1+ n))))))
  ;; Eglot, where this Emacs has it (29 and later build it in), knows the server.
  (when (require 'eglot nil t)
    (unless (equal (cdr (assoc 'vesk-mode (symbol-value 'eglot-server-programs))) '("vesk-lsp"))
      (funcall fail "Eglot does not start vesk-lsp for vesk-mode")))
  ;; Format on save, in the folder the driver was given.
  (add-hook 'vesk-mode-hook #'vesk-fmt-on-save-mode)
  (dolist (name '("good.vsk" "bad.vsk"))
    (with-current-buffer (find-file-noselect (expand-file-name name (getenv "VESK_WORK")))
      (set-buffer-modified-p t)
      (let ((inhibit-message t)) (save-buffer))
      (kill-buffer)))
  (with-temp-file (getenv "VESK_FAILURES")
    (dolist (f (reverse failures)) (insert f "\n"))))
