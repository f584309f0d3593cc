import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import App from './App';
import { AuthProvider, InvitesProvider } from './cloud/session';
import './styles/index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <BrowserRouter>
      <AuthProvider>
        <InvitesProvider>
          <App />
        </InvitesProvider>
      </AuthProvider>
    </BrowserRouter>
  </StrictMode>,
);
