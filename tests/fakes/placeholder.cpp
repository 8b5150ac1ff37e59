// shared test fakes
