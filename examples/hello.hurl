# vesk-test examples/hello.vsk examples/hello.hurl, or with Hurl against
# vesk serve: hurl --test --variable host=http://127.0.0.1:8080 examples/hello.hurl
GET {{host}}/?name=Ann
HTTP 200
Content-Type: text/plain; charset=utf-8
`Hello, Ann!\n`

# Without the parameter, the default.
GET {{host}}/
HTTP 200
`Hello, world!\n`

# Escapes in the query are decoded before the program sees them.
GET {{host}}/?name=J%C3%BCrgen+K
HTTP 200
`Hello, Jürgen K!\n`

# A query that is not UTF-8 is refused before the program runs.
GET {{host}}/?name=%FF
HTTP 400
`Bad Request`
