// HTML5 named character references; generated table lands here.
