# vesk-test examples/divide.vsk examples/divide.hurl
GET {{host}}/divide?a=7&b=2
HTTP 200
`3`

# The client's mistakes get a reply that says so.
GET {{host}}/divide?a=7
HTTP 200
`error: a and b are both required\n`

GET {{host}}/divide?a=7&b=zero
HTTP 200
`error: b is not an integer: zero\n`

GET {{host}}/divide?a=7&b=0
HTTP 200
`error: b must not be 0\n`

GET {{host}}/divide?a=-9223372036854775808&b=-1
HTTP 200
`error: the quotient is too large\n`

# Unchecked, a zero divisor is a fault: a 500, and the log has the line.
GET {{host}}/unchecked?a=7&b=0
HTTP 500
`Internal Server Error`
