// placeholder replaced by the server fixture
