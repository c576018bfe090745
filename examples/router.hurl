# vesk-test examples/router.vsk examples/router.hurl
GET {{host}}/
HTTP 200
```
GET /
GET /hello?name=NAME
POST /echo?msg=TEXT
```

GET {{host}}/hello?name=Bo
HTTP 200
`hello, Bo\n`

POST {{host}}/hello
HTTP 200
`method not allowed: POST /hello (allowed: GET)\n`

POST {{host}}/echo?msg=hi+there
HTTP 200
`hi there\n`

# HEAD shares GET's route; its reply has no body.
HEAD {{host}}/hello
HTTP 200
Content-Type: text/plain; charset=utf-8
``

GET {{host}}/nowhere
HTTP 200
`not found: GET /nowhere\n`
