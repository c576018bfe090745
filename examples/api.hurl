# vesk-test examples/api.vsk examples/api.hurl
GET {{host}}/add?a=2&b=3
HTTP 200
Content-Type: application/json; charset=utf-8
`5`

# A missing or malformed operand answers null.
GET {{host}}/add?a=2
HTTP 200
`null`

GET {{host}}/greet?name=Ann
HTTP 200
`"Hello, Ann!"`

# Anything else: the method and path, as text.
DELETE {{host}}/other
HTTP 200
Content-Type: text/plain; charset=utf-8
`DELETE /other\n`

# The sum overflows: a fault of the program, which the client sees as a 500.
GET {{host}}/add?a=9223372036854775807&b=1
HTTP 500
`Internal Server Error`
